#!/usr/bin/python3
"""End-to-end run of the built program in a real X server.

Starts Xvfb on a free display and a private D-Bus session (the accessibility bus is started
from it on demand), puts a pseudo-terminal behind Com1 through a port directory, and drives the
program from outside: pointer clicks and keys through xdotool, the widgets' texts and states
read over the accessibility bus, and a run driven by the bus alone as a screen reader would.
Every wait has a deadline, and an alarm bounds the whole run; everything started here is ended
here.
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

# The template's controls in dialog units: x, y, width, height (list heights include the
# dropped-down part, so only their field is on screen).
TEMPLATE = {
    "OK": (263, 7, 50, 14),
    "status": (7, 7, 200, 63),
    "Start": (263, 28, 50, 14),
    "Stop": (263, 43, 50, 14),
    "baud": (227, 85, 86, 87),
    "port": (144, 85, 67, 57),
}
DIALOG_SIZE = (320, 114)


class Failure(Exception):
    pass


class Processes:
    """What this run started, ended in reverse order whatever happens."""

    def __init__(self):
        self.started = []

    def add(self, name, process, group=False):
        self.started.append((name, process, group))
        return process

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
            if process.poll() is not None:
                continue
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


def start_xvfb(processes):
    log_path = os.path.join(os.environ["XDG_RUNTIME_DIR"], "xvfb.log")
    read_end, write_end = os.pipe()
    xvfb = processes.add(
        "Xvfb",
        subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=(write_end,),
            stdout=subprocess.DEVNULL,
            stderr=open(log_path, "w"),
        ),
    )
    os.close(write_end)
    # Xvfb writes the number and the newline separately and dies if the pipe closes between.
    reported = b""
    deadline = time.monotonic() + 15
    while not reported.endswith(b"\n"):
        ready, _, _ = select.select([read_end], [], [], max(0, deadline - time.monotonic()))
        if not ready:
            raise Failure("Xvfb did not report a display within 15 s")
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

    def __init__(self, process):
        self.process = process
        self.app = wait_for("the program on the accessibility bus", self._find_app, 20)
        self.window = wait_for("the dialog window", self._find_window, 20)

    def _find_app(self):
        if self.process.poll() is not None:
            output = self.process.stdout.read().decode(errors="replace")
            raise Failure(f"the program exited early with status {self.process.returncode}:\n{output}")
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                if app is not None and app.get_process_id() == self.process.pid:
                    return app
            except GLib.Error:
                continue
        return None

    def _find_window(self):
        for i in range(self.app.get_child_count()):
            window = self.app.get_child_at_index(i)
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


def screenshot(path):
    subprocess.run(["import", "-window", "root", path], check=True, timeout=20)
    print(f"e2e: screenshot {path}")


def expect(condition, message):
    if not condition:
        raise Failure(message)


def wait_for_status(program, text, timeout=10):
    wait_for(f'status line "{text}" (it reads "{program.status()}")', lambda: program.status() == text, timeout)


def wait_for_buttons(program, wanted, timeout=10):
    wait_for(f"buttons {wanted} (they are {program.buttons()})", lambda: program.buttons() == wanted, timeout)


IDLE = {"OK": True, "Start": True, "Stop": False}
BUSY = {"OK": False, "Start": False, "Stop": True}


def pump_events():
    """Hands the accessibility bus's queued events to their listeners."""
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def do_action(accessible, name):
    with warnings.catch_warnings():
        # Its successor is named get_name, which the accessible's own get_name hides.
        warnings.simplefilter("ignore", DeprecationWarning)
        names = [accessible.get_action_name(i) for i in range(accessible.get_n_actions())]
    if name not in names:
        raise Failure(f"{accessible.get_role_name()} {accessible.get_name()!r} offers no {name!r} action: {names}")
    accessible.do_action(names.index(name))


def focused(accessible):
    return accessible.get_state_set().contains(Atspi.StateType.FOCUSED)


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


def port_field(program):
    port = program.control("port")
    for i in range(port.get_child_count()):
        child = port.get_child_at_index(i)
        if child is not None and child.get_role() == Atspi.Role.TEXT:
            return child
    raise Failure("the port list has no text field on the bus")


def print_tree(accessible, depth=0):
    print("e2e:   " + "  " * depth + f"[{accessible.get_role_name()}] name={accessible.get_name()!r} "
          f"description={accessible.get_description()!r}")
    for i in range(accessible.get_child_count()):
        child = accessible.get_child_at_index(i)
        if child is not None:
            print_tree(child, depth + 1)


def top_level_named(program, role, name):
    for i in range(program.app.get_child_count()):
        window = program.app.get_child_at_index(i)
        if window is not None and window.get_role() == role and window.get_name() == name:
            return window
    return None


def check_accessibility(program, line, ports, shots):
    """What a screen-reader user meets: roles, descriptions, which device each port is."""
    print("e2e: accessibility tree of the dialog:")
    print_tree(program.window)
    expect(program.window.get_role() == Atspi.Role.DIALOG,
           f"the dialog's role is {program.window.get_role_name()!r}, not 'dialog'")
    for name, text, description in (("port", "Com1", "Serial port"), ("baud", "Baud Rate = 9600", "Baud rate")):
        control = program.control(name)
        expect(control.get_name() == text, f"the {name} list's name is {control.get_name()!r}, not its text {text!r}")
        expect(control.get_description() == description,
               f"the {name} list's description is {control.get_description()!r}, not {description!r}")
    com1 = f"{line.slave_path} (pseudo-terminal)"
    described = port_entries(program).get("Com1", ("", None))[0]
    expect(described == com1, f"Com1's description is {described!r}, not {com1!r}")

    # An adapter plugged in while the program runs shows when the list opens.
    adapter = Line()
    try:
        os.symlink(adapter.slave_path, os.path.join(ports, "com2"))
        com2 = f"{adapter.slave_path} (pseudo-terminal)"
        do_action(program.control("port"), "ShowMenu")
        entry = wait_for(f"Com2 described as {com2!r}",
                         lambda: port_entries(program).get("Com2", ("", None))[0] == com2 and
                         port_entries(program)["Com2"][1], 10)
        x, y, width, height = wait_for("the opened list on screen", lambda: extents(entry)[2] > 0 and extents(entry), 10)
        # Two moves: a tooltip follows a hover, which needs a motion inside the entry.
        xdotool("mousemove", "--sync", str(x + width // 3), str(y + height // 2))
        xdotool("mousemove", "--sync", str(x + width // 2), str(y + height // 2))
        wait_for("Com2's tooltip", lambda: top_level_named(program, Atspi.Role.TOOL_TIP, com2), 10)
        screenshot(os.path.join(shots, "port-tooltip.png"))
        do_action(program.control("port"), "ShowMenu")
        wait_for("the port list to close",
                 lambda: not program.control("port").get_state_set().contains(Atspi.StateType.EXPANDED), 10)
    finally:
        os.close(adapter.master)
        os.unlink(os.path.join(ports, "com2"))


def check_press_and_announcements(program, process, line):
    """Presses over the bus alone; status texts reach the bus once per repaint, not per byte."""
    announced = []

    def on_name_change(event):
        if event.source.get_role() == Atspi.Role.LABEL:
            announced.append(event.source.get_name())

    listener = Atspi.EventListener.new(on_name_change)
    listener.register("object:property-change:accessible-name")
    try:
        # Each press with the focus elsewhere, as a screen reader's press comes.
        port_field(program).grab_focus()
        wait_for("the focus on the port list", lambda: focused(port_field(program)), 10)
        do_action(program.control("Start"), "Press")
        wait_for_status(program, "Start worker Thread")
        wait_for_buttons(program, BUSY)
        wait_for("the focus on Stop after Start", lambda: focused(program.control("Stop")), 10)

        burst = bytes(range(256)) * 4 + b"\x5a"
        pump_events()
        announced.clear()
        line.send(burst)
        wait_for_status(program, "InChar = 5a")
        wait_for("the last status text announced",
                 lambda: pump_events() or (announced and announced[-1] == "InChar = 5a"), 10)
        print(f"e2e: {len(burst)} bytes gave {len(announced)} status announcements")
        expect(len(announced) < len(burst) // 4,
               f"{len(burst)} bytes gave {len(announced)} status announcements: one per byte, not per repaint")

        port_field(program).grab_focus()
        do_action(program.control("Stop"), "Press")
        wait_for_buttons(program, IDLE)
        wait_for("the focus on Start after the receiver ended", lambda: focused(program.control("Start")), 10)

        port_field(program).grab_focus()
        wait_for("the focus on the port list", lambda: focused(port_field(program)), 10)
        do_action(program.control("OK"), "Press")
        status = wait_for_exit(process)
        expect(status == 0, f"the program exited with status {status} after OK pressed over the bus")
    finally:
        listener.deregister("object:property-change:accessible-name")


def check_layout(program):
    """Every control where the template puts it, in one consistent scale, none overlapping."""
    wx, wy, _, _ = extents(program.window)
    placed = {name: extents(control) for name, control in program.controls().items()}
    expect(set(placed) == set(TEMPLATE), f"controls on screen {sorted(placed)}, expected {sorted(TEMPLATE)}")
    # Pixels per dialog unit, fitted over every measure: the conversion rounds each one.
    pairs_x, pairs_y = [], []
    for name, (x, y, width, height) in placed.items():
        ux, uy, uwidth, uheight = TEMPLATE[name]
        pairs_x += [(x - wx, ux), (width, uwidth)]
        pairs_y += [(y - wy, uy)] + ([] if name in ("port", "baud") else [(height, uheight)])
    scale_x = sum(p * u for p, u in pairs_x) / sum(u * u for _, u in pairs_x)
    scale_y = sum(p * u for p, u in pairs_y) / sum(u * u for _, u in pairs_y)
    for name, (x, y, width, height) in placed.items():
        ux, uy, uwidth, uheight = TEMPLATE[name]
        checks = [(x - wx, ux * scale_x), (y - wy, uy * scale_y), (width, uwidth * scale_x)]
        if name not in ("port", "baud"):
            checks.append((height, uheight * scale_y))
        for got, want in checks:
            expect(abs(got - want) <= 2, f"{name} is at {(x - wx, y - wy, width, height)}, the template gives "
                                         f"{(ux * scale_x, uy * scale_y, uwidth * scale_x, uheight * scale_y)}")
        expect(x >= wx and y >= wy and x + width <= wx + DIALOG_SIZE[0] * scale_x + 2 and
               y + height <= wy + DIALOG_SIZE[1] * scale_y + 2, f"{name} reaches outside the dialog")
    names = sorted(placed)
    for i, a in enumerate(names):
        for b in names[i + 1:]:
            ax, ay, aw, ah = placed[a]
            bx, by, bw, bh = placed[b]
            overlap = ax < bx + bw and bx < ax + aw and ay < by + bh and by < ay + ah
            expect(not overlap, f"{a} {placed[a]} overlaps {b} {placed[b]}")
    print(f"e2e: layout matches the template at {scale_x:.2f} x {scale_y:.2f} pixels per dialog unit")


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


def run(arguments, processes):
    # A runtime folder of our own: the accessibility bus puts its socket there.
    runtime = tempfile.mkdtemp(prefix="tellvane-e2e-runtime-")
    os.environ["XDG_RUNTIME_DIR"] = runtime
    try:
        drive(arguments, processes)
    finally:
        processes.end_all()
        shutil.rmtree(runtime, ignore_errors=True)


def drive(arguments, processes):
    display = start_xvfb(processes)
    bus = start_session_bus(processes)
    os.environ["DISPLAY"] = display
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = bus
    os.environ.pop("QT_QPA_PLATFORM", None)
    line = Line()
    ports = tempfile.mkdtemp(prefix="tellvane-e2e-ports-")
    try:
        os.symlink(line.slave_path, os.path.join(ports, "com1"))
        environment = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                           TELLVANE_PORTS_DIR=ports)
        shots = arguments.shots
        os.makedirs(shots, exist_ok=True)

        # A whole reception, then Stop and Esc.
        process = launch(processes, arguments.binary, environment)
        program = Program(process)
        wait_for_buttons(program, IDLE)
        expect(program.status() == "", f'a fresh status line reads "{program.status()}"')
        check_layout(program)
        screenshot(os.path.join(shots, "idle.png"))

        click(program, "Start")
        wait_for_status(program, "Start worker Thread")
        wait_for_buttons(program, BUSY)
        for byte, text in ((b"\x41", "InChar = 41"), (b"\x0a", "InChar = a"), (b"\xff", "InChar = ff")):
            line.send(byte)
            wait_for_status(program, text)
        expect(not line.is_free(), "the port is not held while receiving")
        screenshot(os.path.join(shots, "receiving.png"))

        click(program, "Stop")
        wait_for_buttons(program, IDLE)
        expect(program.status() == "InChar = ff", f'after Stop the status line reads "{program.status()}"')
        press("Escape")
        status = wait_for_exit(process)
        expect(status == 0, f"the program exited with status {status} after Esc")
        expect(line.is_free(), "the port is not free after the program ended")

        # The next program gets the port at once; SIGTERM while receiving ends it cleanly.
        process = launch(processes, arguments.binary, environment)
        program = Program(process)
        wait_for_buttons(program, IDLE)
        click(program, "Start")
        wait_for_status(program, "Start worker Thread")
        line.send(b"\x7e")
        wait_for_status(program, "InChar = 7e")
        process.send_signal(signal.SIGTERM)
        status = wait_for_exit(process)
        expect(status == 0, f"the program exited with status {status} after SIGTERM while receiving")
        expect(line.is_free(), "the port is not free after SIGTERM")

        # A screen-reader user: everything over the accessibility bus.
        process = launch(processes, arguments.binary, environment)
        program = Program(process)
        wait_for_buttons(program, IDLE)
        check_accessibility(program, line, ports, shots)
        check_press_and_announcements(program, process, line)
        expect(line.is_free(), "the port is not free after OK")
    finally:
        shutil.rmtree(ports, ignore_errors=True)
        os.close(line.master)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--shots", required=True, help="folder for the screenshots")
    parser.add_argument("--limit", type=int, default=120, help="seconds the whole run may take")
    arguments = parser.parse_args()
    for tool in ("Xvfb", "dbus-daemon", "xdotool", "import"):
        if shutil.which(tool) is None:
            print(f"e2e: {tool} is missing; run scripts/install-deps.sh", file=sys.stderr)
            return 1

    def out_of_time(signum, frame):
        raise Failure(f"the run took longer than {arguments.limit} s")

    signal.signal(signal.SIGALRM, out_of_time)
    # Become the parent of what our children start, so nothing is left behind unreaped.
    PR_SET_CHILD_SUBREAPER = 36
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    signal.alarm(arguments.limit)
    processes = Processes()
    try:
        run(arguments, processes)
        print("e2e: passed")
        return 0
    except Failure as failure:
        print(f"e2e: FAILED: {failure}", file=sys.stderr)
        return 1
    except Exception:
        traceback.print_exc()
        return 1
    finally:
        signal.alarm(0)
        processes.end_all()


if __name__ == "__main__":
    sys.exit(main())
