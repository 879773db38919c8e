"""The lane's hands inside the guest, on its console.

Reads one JSON request per line ({"id", "op", "args", "timeout"}) and answers each with a line
"@@TV {json}". It runs commands, and drives the program in an X server of its own (Xvfb, a
private session bus with the accessibility bus), reading the window over the accessibility bus
the way the end-to-end test does, from whose script it borrows the means.
"""

import json
import os
import signal
import socket
import subprocess
import sys
import termios
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import e2e_support as e2e  # noqa: E402
from e2e_support import Atspi, Failure, wait_for  # noqa: E402

ADAPTERS = "/run/adapters.sock"
IDLE = e2e.IDLE
BUSY = e2e.BUSY


class Deadline(Exception):
    pass


def quiet_console():
    """No echo and no line editing: requests arrive as sent, replies leave as written."""
    attributes = termios.tcgetattr(0)
    attributes[0] &= ~(termios.ICRNL | termios.IXON | termios.INLCR | termios.IGNCR)
    attributes[1] &= ~termios.OPOST
    attributes[3] &= ~(termios.ECHO | termios.ICANON | termios.ISIG | termios.IEXTEN)
    termios.tcsetattr(0, termios.TCSANOW, attributes)


# Without --sync: a move to where the pointer already is never completes, and the X server
# handles one client's move and click in order anyway.
def point_at(x, y):
    e2e.xdotool("mousemove", str(x), str(y))


def click_at(x, y):
    e2e.xdotool("mousemove", str(x), str(y), "click", "1")


def reply(message):
    os.write(1, b"\n@@TV " + json.dumps(message).encode() + b"\n")


class Agent:
    def __init__(self):
        self.processes = e2e.Processes()
        self.program = None
        self.process = None

    # Commands ---------------------------------------------------------------------------------

    def op_sh(self, command, timeout, user=None):
        preexec = None
        if user is not None:
            def preexec():
                os.setgroups([])
                os.setgid(user)
                os.setuid(user)
        try:
            done = subprocess.run(["sh", "-c", command], capture_output=True, text=True, timeout=timeout,
                                  stdin=subprocess.DEVNULL, preexec_fn=preexec, errors="replace")
        except subprocess.TimeoutExpired:
            raise Failure(f"{command!r} did not finish within {timeout} s")
        return {"status": done.returncode, "out": done.stdout, "err": done.stderr}

    def op_read(self, path, timeout):
        with open(path, errors="replace") as text:
            return text.read()

    def op_adapter(self, request, timeout):
        """One request to the emulated adapters (adapters/emulate.py), over their socket."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
            connection.settimeout(timeout)
            connection.connect(ADAPTERS)
            connection.sendall(json.dumps(request).encode() + b"\n")
            answer = b""
            while not answer.endswith(b"\n"):
                chunk = connection.recv(4096)
                if not chunk:
                    raise Failure(f"the adapters' emulator closed the socket on {request}")
                answer += chunk
        reply = json.loads(answer)
        if not reply["ok"]:
            raise Failure(f"the adapters' emulator: {reply['error']}")
        return reply["result"]

    def op_cpu_ms(self, timeout):
        """CPU the program has used so far, all its threads, in milliseconds."""
        with open(f"/proc/{self.process.pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        ticks = int(fields[11]) + int(fields[12])
        return ticks * 1000 // os.sysconf("SC_CLK_TCK")

    # The program in an X server ---------------------------------------------------------------

    def op_session(self, timeout):
        os.environ["XDG_RUNTIME_DIR"] = "/run/user"
        os.makedirs("/run/user", mode=0o700, exist_ok=True)
        # With a deadline that suits an emulated machine.
        os.environ["DISPLAY"] = e2e.start_xvfb(self.processes, timeout)
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = e2e.start_session_bus(self.processes)
        return os.environ["DISPLAY"]

    def op_launch(self, arguments, environment, timeout):
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", **environment)
        started = time.monotonic()
        self.process = self.processes.add(
            "tellvane", subprocess.Popen(arguments, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                         stderr=subprocess.STDOUT))
        # As the end-to-end test finds the window, with a deadline that suits an emulated machine.
        self.program = e2e.Program(self.process, timeout)
        # The controls stay as they are: looked up once, not on every look, which costs dozens of
        # calls over the bus, each slow on an emulated machine.
        controls = self.program.controls()
        self.program.controls = lambda: controls
        wait_for("the dialog idle", lambda: self.program.buttons() == IDLE, timeout)
        return {"pid": self.process.pid, "seconds": round(time.monotonic() - started, 1)}

    def op_select(self, control, item, timeout):
        """Picks an entry of a list with the pointer, as a user does."""
        combo = self.program.control(control)
        if combo.get_name() == item:
            return item
        e2e.do_action(combo, "ShowMenu")
        entry = wait_for(f"{item} in the opened {control} list", lambda: self._entry(control, item), timeout)
        x, y, width, height = wait_for(f"{item} on screen", lambda: e2e.extents(entry)[2] > 0 and e2e.extents(entry),
                                       timeout)
        # A list longer than its popup shows part of it: a user scrolls to the entry first.
        for _ in range(combo.get_child_count() + 8):
            top, bottom = self._list_span(control)
            if top <= y and y + height <= bottom:
                break
            e2e.press("Down" if y + height > bottom else "Up")
            x, y, width, height = e2e.extents(entry)
        click_at(x + width // 2, y + height // 2)
        wait_for(f"the {control} list showing {item} (it shows {combo.get_name()!r})",
                 lambda: self.program.control(control).get_name() == item, timeout)
        return item

    def _list_span(self, control):
        """The top and bottom of the opened list's visible part, on screen."""
        combo = self.program.control(control)
        for i in range(combo.get_child_count()):
            child = combo.get_child_at_index(i)
            if child is not None and child.get_role() == Atspi.Role.LIST:
                _, y, _, height = e2e.extents(child)
                return y, y + height
        return 0, 1 << 30

    def _entry(self, control, item):
        combo = self.program.control(control)
        for i in range(combo.get_child_count()):
            child = combo.get_child_at_index(i)
            if child is None or child.get_role() != Atspi.Role.LIST:
                continue
            for j in range(child.get_child_count()):
                entry = child.get_child_at_index(j)
                if entry is not None and entry.get_name() == item:
                    return entry
        return None

    def op_port_descriptions(self, tooltip_of, timeout, shot=None):
        """Each port's description as the opened list gives it, and the tooltip one entry shows
        (pictured in `shot`.png, else tooltip-PORT.png)."""
        combo = self.program.control("port")
        e2e.do_action(combo, "ShowMenu")
        entry = wait_for(f"{tooltip_of} in the opened port list", lambda: self._entry("port", tooltip_of), timeout)
        descriptions = {name: description for name, (description, _) in e2e.port_entries(self.program).items()}
        x, y, width, height = wait_for("the opened list on screen", lambda: e2e.extents(entry)[2] > 0 and
                                       e2e.extents(entry), timeout)
        # Two moves: a tooltip follows a hover, which needs a motion inside the entry.
        point_at(x + width // 3, y + height // 2)
        point_at(x + width // 2, y + height // 2)
        tooltip = wait_for(f"{tooltip_of}'s tooltip", lambda: self._tooltip(), timeout)
        e2e.screenshot(f"/run/results/{shot or 'tooltip-' + tooltip_of}.png")
        e2e.do_action(combo, "ShowMenu")
        wait_for("the port list to close", lambda: not self.program.control("port").get_state_set().contains(
            Atspi.StateType.EXPANDED), timeout)
        return {"descriptions": descriptions, "tooltip": tooltip}

    def _tooltip(self):
        for i in range(self.program.app.get_child_count()):
            window = self.program.app.get_child_at_index(i)
            if window is not None and window.get_role() == Atspi.Role.TOOL_TIP and window.get_name():
                return window.get_name()
        return None

    def op_click(self, name, timeout):
        wait_for(f"{name} enabled", lambda: self.program.enabled(name), timeout)
        x, y, width, height = e2e.extents(self.program.control(name))
        click_at(x + width // 2, y + height // 2)

    def op_wait_status(self, text, timeout):
        wait_for(f'the status line "{text}" (it reads "{self.program.status()}")',
                 lambda: self.program.status() == text, timeout)

    def op_wait_buttons(self, state, timeout):
        wanted = IDLE if state == "idle" else BUSY
        wait_for(f"buttons {state} (they are {self.program.buttons()})", lambda: self.program.buttons() == wanted,
                 timeout)

    def op_message_box(self, timeout):
        """The texts of the message box the program shows, which is then closed with Enter."""
        box = wait_for("a message box", lambda: self._message_box(), timeout)
        texts = []

        def collect(accessible):
            if accessible.get_role() == Atspi.Role.LABEL and accessible.get_name():
                texts.append(accessible.get_name())
            for i in range(accessible.get_child_count()):
                child = accessible.get_child_at_index(i)
                if child is not None:
                    collect(child)

        collect(box)
        e2e.screenshot("/run/results/message-box.png")
        e2e.press("Return")
        wait_for("the message box to close", lambda: self._message_box() is None, timeout)
        return {"title": box.get_name(), "texts": texts}

    def _message_box(self):
        for i in range(self.program.app.get_child_count()):
            window = self.program.app.get_child_at_index(i)
            if window is not None and window.get_role() in (Atspi.Role.ALERT, Atspi.Role.DIALOG) and \
                    window.get_name() != e2e.CAPTION:
                return window
        return None

    def op_view_rows(self, last, timeout):
        """The line view's last rows as the accessibility bus reads them."""
        def view():
            for i in range(self.program.app.get_child_count()):
                window = self.program.app.get_child_at_index(i)
                if window is not None and window.get_name() == "Tellvane line view":
                    return window
            return None

        def rows(node):
            if node is None:
                return None
            if node.get_role() == Atspi.Role.LIST:
                return node
            for i in range(node.get_child_count()):
                found = rows(node.get_child_at_index(i))
                if found:
                    return found
            return None
        found = wait_for("the line view's rows", lambda: rows(wait_for("the line view", view, timeout)), timeout)
        count = found.get_child_count()
        return [found.get_child_at_index(i).get_name() for i in range(max(0, count - last), count)]

    def op_key(self, key, timeout):
        e2e.press(key)

    def op_screenshot(self, name, timeout):
        e2e.screenshot(f"/run/results/{name}.png")

    def op_wait_exit(self, timeout):
        try:
            status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program did not exit within {timeout} s")
        output = self.process.stdout.read().decode(errors="replace")
        self.program = None
        return {"status": status, "output": output}

    # The loop ---------------------------------------------------------------------------------

    def handle(self, request):
        op = getattr(self, "op_" + request["op"], None)
        if op is None:
            raise Failure(f"no such request: {request['op']}")

        def out_of_time(signum, frame):
            raise Deadline(f"{request['op']} took longer than {request['timeout']} s")

        signal.signal(signal.SIGALRM, out_of_time)
        signal.alarm(int(request["timeout"]) + 5)
        try:
            return op(**request["args"], timeout=request["timeout"])
        finally:
            signal.alarm(0)

    def serve(self):
        quiet_console()
        with open("/proc/uptime") as uptime:
            reply({"ready": True, "uptime": float(uptime.read().split()[0])})
        pending = b""
        while True:
            chunk = os.read(0, 4096)
            if not chunk:
                break
            pending += chunk
            *lines, pending = pending.split(b"\n")
            for line in lines:
                line = line.strip()
                if not line:
                    continue
                request = json.loads(line)
                try:
                    reply({"id": request["id"], "ok": True, "result": self.handle(request)})
                except Exception as error:  # every failure goes back to the lane, which reports it
                    account = str(error) if isinstance(error, (Failure, Deadline)) else traceback.format_exc()
                    reply({"id": request["id"], "ok": False, "error": account})


if __name__ == "__main__":
    agent = Agent()
    try:
        agent.serve()
    finally:
        agent.processes.end_all()
