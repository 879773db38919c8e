"""What the end-to-end scripts share: the processes a run starts and ends, bounded waits, a
virtual X server and a session bus, a pseudo-terminal behind a port, the program as the
accessibility bus shows it, pointer and keys, and a run bounded by an alarm.
"""

import argparse
import ctypes
import fcntl
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

POLL_SECONDS = 0.05
CAPTION = "How To do RS232 Overlapped IO in Corvel"


class Failure(Exception):
    pass


class Processes:
    """What this run started, ended in reverse order whatever happens."""

    def __init__(self):
        self.started = []

    def add(self, name, process, group=False):
        self.started.append((name, process, group))
        return process

    def mark(self):
        """Where the processes started from now on begin, for end_since."""
        return len(self.started)

    def end_since(self, mark):
        """Ends what was started after `mark`, leaving the servers started before it."""
        later, self.started = self.started[mark:], self.started[:mark]
        for name, process, group in reversed(later):
            self._end(name, process, group)

    def end_all(self):
        self._end_started()
        # Helpers that the session bus activated were re-parented to us (a subreaper): reap them.
        while True:
            try:
                pid, _ = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                break
            if pid == 0:
                break

    def _end_started(self):
        for name, process, group in reversed(self.started):
            self._end(name, process, group)

    @staticmethod
    def _end(name, process, group):
        if process.poll() is not None:
            return
        try:
            if group:
                os.killpg(process.pid, signal.SIGTERM)
            else:
                process.terminate()
            process.wait(timeout=5)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            try:
                if group:
                    os.killpg(process.pid, signal.SIGKILL)
                else:
                    process.kill()
                process.wait(timeout=5)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                print(f"e2e: could not end {name} (pid {process.pid})", file=sys.stderr)


def wait_for(what, condition, timeout):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout} s waiting for {what}")
        time.sleep(POLL_SECONDS)


def start_xvfb(processes, timeout=15, size=(1024, 768)):
    log_path = os.path.join(os.environ["XDG_RUNTIME_DIR"], "xvfb.log")
    read_end, write_end = os.pipe()
    xvfb = processes.add(
        "Xvfb",
        subprocess.Popen(
            # -noreset: by default the server starts afresh whenever its last client leaves (the
            # accessibility bus's launcher is one), and a client connecting meanwhile is refused.
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{size[0]}x{size[1]}x24", "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(write_end,),
            stdout=subprocess.DEVNULL,
            stderr=open(log_path, "w"),
        ),
    )
    os.close(write_end)
    # Xvfb writes the number and the newline separately and dies if the pipe closes between.
    reported = b""
    deadline = time.monotonic() + timeout
    while not reported.endswith(b"\n"):
        ready, _, _ = select.select([read_end], [], [], max(0, deadline - time.monotonic()))
        if not ready:
            raise Failure(f"Xvfb did not report a display within {timeout} s")
        chunk = os.read(read_end, 64)
        if not chunk:
            break
        reported += chunk
    os.close(read_end)
    number = reported.decode().strip()
    if not number.isdigit() or xvfb.poll() is not None:
        with open(log_path, errors="replace") as log:
            raise Failure(f"Xvfb failed to start (reported {number!r}):\n{log.read()}")
    return f":{number}"


def start_session_bus(processes):
    # Its own process group: the accessibility bus and registry it activates are ended with it.
    bus = processes.add(
        "dbus-daemon",
        subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            start_new_session=True,
        ),
        group=True,
    )
    ready, _, _ = select.select([bus.stdout], [], [], 15)
    if not ready:
        raise Failure("dbus-daemon printed no address within 15 s")
    address = bus.stdout.readline().decode().strip()
    if not address:
        raise Failure("dbus-daemon printed no address")
    return address


def port_directory(ports, line):
    """`ports` made a port directory of the test's own, whose Com1 is `line`, and where a USB
    board of the machine running the tests gets no number."""
    os.makedirs(ports, exist_ok=True)
    open(os.path.join(ports, "noauto"), "w").close()
    os.symlink(line.slave_path, os.path.join(ports, "com1"))
    return ports


def x11_environment(ports, **more):
    """The program's environment as an X11 client of DISPLAY, with Com1 in `ports`."""
    environment = {k: v for k, v in os.environ.items() if k != "QT_QPA_PLATFORM"}
    environment.update(QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", TELLVANE_PORTS_DIR=ports, **more)
    return environment


class Line:
    """A pseudo-terminal: the program opens the slave as Com1, this side writes the bytes."""

    def __init__(self):
        self.master, slave = os.openpty()
        self.slave_path = os.ttyname(slave)
        os.close(slave)

    def send(self, data):
        os.write(self.master, data)

    def is_free(self):
        # What the next program does: an exclusive open of the device.
        fd = os.open(self.slave_path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return True
        except BlockingIOError:
            return False
        finally:
            os.close(fd)


class Program:
    """The running program as the accessibility bus shows it."""

    def __init__(self, process, timeout=20):
        self.process = process
        self.app = wait_for("the program on the accessibility bus", self._find_app, timeout)
        self.window = wait_for("the dialog window", self._find_window, timeout)

    def _find_app(self):
        if self.process.poll() is not None:
            output = self.process.stdout.read().decode(errors="replace")
            raise Failure(f"the program exited early with status {self.process.returncode}:\n{output}")
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                # GTK, loaded by Qt's GTK platform theme, registers an application of its own in
                # the same process, with no windows.
                if app is not None and app.get_process_id() == self.process.pid and self._window_of(app):
                    return app
            except GLib.Error:
                continue
        return None

    def _find_window(self):
        return self._window_of(self.app)

    @staticmethod
    def _window_of(app):
        for i in range(app.get_child_count()):
            window = app.get_child_at_index(i)
            if window is not None and window.get_name() == CAPTION:
                return window
        return None

    def controls(self):
        found = {}
        for i in range(self.window.get_child_count()):
            child = self.window.get_child_at_index(i)
            role = child.get_role()
            if role == Atspi.Role.PUSH_BUTTON:
                found[child.get_name()] = child
            elif role == Atspi.Role.LABEL:
                found["status"] = child
            elif role == Atspi.Role.COMBO_BOX:
                found.setdefault("combos", []).append(child)
        combos = sorted(found.pop("combos", []), key=lambda c: extents(c)[0])
        if len(combos) == 2:
            found["port"], found["baud"] = combos
        return found

    def control(self, name):
        control = self.controls().get(name)
        if control is None:
            raise Failure(f"the dialog shows no {name!r} control; it has {sorted(self.controls())}")
        return control

    def status(self):
        return self.control("status").get_name()

    def enabled(self, name):
        return self.control(name).get_state_set().contains(Atspi.StateType.ENABLED)

    def buttons(self):
        return {name: self.enabled(name) for name in ("OK", "Start", "Stop")}


def extents(accessible):
    box = accessible.get_extents(Atspi.CoordType.SCREEN)
    return box.x, box.y, box.width, box.height


def xdotool(*arguments):
    subprocess.run(["xdotool", *arguments], check=True, timeout=10, stdout=subprocess.DEVNULL)


def click(program, name):
    x, y, width, height = extents(program.control(name))
    xdotool("mousemove", "--sync", str(x + width // 2), str(y + height // 2), "click", "1")


def press(key):
    # No window manager runs: the keyboard goes to the window under the pointer.
    xdotool("key", key)


def screenshot(path, tag="e2e"):
    subprocess.run(["import", "-window", "root", path], check=True, timeout=20)
    print(f"{tag}: screenshot {path}")


def screen_pixels():
    """The X screen as rows of RGB bytes, top to bottom."""
    data = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], check=True, timeout=20,
                          stdout=subprocess.PIPE).stdout
    # P6, width, height, maximum, each followed by one whitespace byte; then the pixels.
    fields, position = [], 0
    while len(fields) < 4:
        while data[position:position + 1].isspace():
            position += 1
        end = position
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[position:end])
        position = end
    width, height = int(fields[1]), int(fields[2])
    pixels = data[position + 1:position + 1 + width * height * 3]
    return [pixels[y * width * 3:(y + 1) * width * 3] for y in range(height)]


def pixel(rows, x, y):
    return tuple(rows[y][x * 3:x * 3 + 3])


def distance(a, b):
    return max(abs(x - y) for x, y in zip(a, b))


def dominant(screen, box):
    """The most common colour in box: (left, top, right, bottom)."""
    counts = {}
    x0, y0, x1, y1 = box
    for y in range(y0, y1):
        for x in range(x0, x1):
            colour = pixel(screen, x, y)
            counts[colour] = counts.get(colour, 0) + 1
    return max(counts, key=counts.get)


def expect(condition, message):
    if not condition:
        raise Failure(message)


def wait_for_status(program, text, timeout=10):
    wait_for(f'status line "{text}" (it reads "{program.status()}")', lambda: program.status() == text, timeout)


def wait_for_buttons(program, wanted, timeout=10):
    wait_for(f"buttons {wanted} (they are {program.buttons()})", lambda: program.buttons() == wanted, timeout)


IDLE = {"OK": True, "Start": True, "Stop": False}
BUSY = {"OK": False, "Start": False, "Stop": True}


def do_action(accessible, name):
    with warnings.catch_warnings():
        # Its successor is named get_name, which the accessible's own get_name hides.
        warnings.simplefilter("ignore", DeprecationWarning)
        names = [accessible.get_action_name(i) for i in range(accessible.get_n_actions())]
    if name not in names:
        raise Failure(f"{accessible.get_role_name()} {accessible.get_name()!r} offers no {name!r} action: {names}")
    accessible.do_action(names.index(name))


def port_entries(program):
    """The port list's entries as the bus shows them: name -> (description, entry)."""
    entries = {}
    port = program.control("port")
    for i in range(port.get_child_count()):
        child = port.get_child_at_index(i)
        if child is None or child.get_role() != Atspi.Role.LIST:
            continue
        for j in range(child.get_child_count()):
            entry = child.get_child_at_index(j)
            if entry is not None:
                entries[entry.get_name()] = (entry.get_description(), entry)
    return entries


def launch(processes, binary, environment):
    return processes.add(
        "tellvane", subprocess.Popen([binary], env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    )


def wait_for_exit(process, timeout=15):
    try:
        status = process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        raise Failure(f"the program did not exit within {timeout} s")
    output = process.stdout.read().decode(errors="replace")
    if output.strip():
        print("e2e: program output:\n" + output)
    return status


def script_arguments(description, limit=120, more=()):
    """What every script that drives the built binary is told: the binary, the folder for its
    screenshots and the seconds it may take; `more` adds (name, type, default) options."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--shots", required=True, help="folder for the screenshots")
    parser.add_argument("--limit", type=int, default=limit, help="seconds the whole run may take")
    for name, kind, default in more:
        parser.add_argument(name, type=kind, default=default)
    return parser.parse_args()


def expect_clean_end(process, line, after):
    """The program ends with status 0 after `after`, leaving the port free."""
    status = wait_for_exit(process)
    expect(status == 0, f"the program exited with status {status} after {after}")
    expect(line.is_free(), "the port is not free after the program ended")


def run_bounded(tag, limit, tools, body):
    """Runs body(processes) with a runtime folder of its own, under an alarm of `limit` seconds,
    as the parent of whatever its children start; ends everything it started. The exit status."""
    for tool in tools:
        if shutil.which(tool) is None:
            print(f"{tag}: {tool} is missing; run scripts/install-deps.sh test", file=sys.stderr)
            return 1

    def out_of_time(signum, frame):
        raise Failure(f"the run took longer than {limit} s")

    signal.signal(signal.SIGALRM, out_of_time)
    # Become the parent of what our children start, so nothing is left behind unreaped.
    PR_SET_CHILD_SUBREAPER = 36
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    signal.alarm(limit)
    processes = Processes()
    # A runtime folder of our own: the accessibility bus and weston put their sockets there.
    runtime = tempfile.mkdtemp(prefix=f"tellvane-{tag}-runtime-")
    os.environ["XDG_RUNTIME_DIR"] = runtime
    try:
        body(processes)
        print(f"{tag}: passed")
        return 0
    except Failure as failure:
        print(f"{tag}: FAILED: {failure}", file=sys.stderr)
        return 1
    except Exception:
        traceback.print_exc()
        return 1
    finally:
        signal.alarm(0)
        processes.end_all()
        shutil.rmtree(runtime, ignore_errors=True)
