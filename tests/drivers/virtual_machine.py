"""A QEMU guest with a 16550 UART and QEMU's FTDI USB serial adapter, driven from this machine.

The guest's console carries the lane's agent (guest_agent.py): one JSON request per line, one
reply per request, marked so that kernel messages on the console are told apart. Bytes reach
the guest's lines through QEMU's socket chardevs; the 16550's speaks telnet, which is how a
line break is sent. QMP unplugs and replugs the adapter and switches on the trace events that
show what the devices were told (rate, modem lines); those go to QEMU's standard error.
Every wait here has a deadline.
"""

import ctypes
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

from accelerator import machine_arguments

REPLY_MARK = b"@@TV "
TELNET_IAC = 0xFF
TELNET_BREAK = 0xF3


class GuestError(Exception):
    pass


class Collector:
    """Lines one thread reads and others wait for."""

    def __init__(self):
        self.lines = []
        self.changed = threading.Condition()
        self.ended = False

    def add(self, line):
        with self.changed:
            self.lines.append(line)
            self.changed.notify_all()

    def end(self):
        with self.changed:
            self.ended = True
            self.changed.notify_all()

    def wait_end(self, timeout):
        with self.changed:
            self.changed.wait_for(lambda: self.ended, timeout)

    def mark(self):
        with self.changed:
            return len(self.lines)

    def since(self, mark):
        with self.changed:
            return list(self.lines[mark:])

    def wait(self, what, found, timeout, start=0):
        """The first value `found(line)` gives for a line from index `start` on."""
        deadline = time.monotonic() + timeout
        index = start
        with self.changed:
            while True:
                while index < len(self.lines):
                    value = found(self.lines[index])
                    index += 1
                    if value is not None:
                        return value
                if self.ended:
                    raise GuestError(f"QEMU ended while waiting for {what}")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise GuestError(f"timed out after {timeout} s waiting for {what}")
                self.changed.wait(left)


def connect_unix(path, timeout):
    deadline = time.monotonic() + timeout
    while True:
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            sock.connect(path)
            return sock
        except (FileNotFoundError, ConnectionRefusedError):
            sock.close()
            if time.monotonic() > deadline:
                raise GuestError(f"QEMU opened no socket {path} within {timeout} s")
            time.sleep(0.05)


class Line:
    """A host end of one of the guest's serial lines: what is written here, the guest receives."""

    def __init__(self, path, telnet):
        self.telnet = telnet
        self.sock = connect_unix(path, 10)
        # The guest sends nothing we look at (telnet negotiation at most); drained all the same.
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        try:
            while self.sock.recv(4096):
                pass
        except OSError:
            pass

    def send(self, data):
        if self.telnet:
            data = data.replace(bytes([TELNET_IAC]), bytes([TELNET_IAC, TELNET_IAC]))
        self.sock.sendall(data)

    def send_break(self):
        if not self.telnet:
            raise GuestError("this line carries no telnet, so no break")
        self.sock.sendall(bytes([TELNET_IAC, TELNET_BREAK]))


class Qmp:
    def __init__(self, path):
        self.sock = connect_unix(path, 10)
        self.file = self.sock.makefile("rwb", buffering=0)
        self.events = Collector()
        self.replies = Collector()
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        self.replies.wait("the QMP greeting", lambda m: m if "QMP" in m else None, 10)
        self.execute("qmp_capabilities")

    def _read(self):
        try:
            for raw in self.file:
                message = json.loads(raw)
                (self.events if "event" in message else self.replies).add(message)
        except (OSError, ValueError):
            pass
        self.events.end()
        self.replies.end()

    def execute(self, command, timeout=20, **arguments):
        with self.lock:
            start = self.replies.mark()
            request = {"execute": command}
            if arguments:
                request["arguments"] = arguments
            self.file.write(json.dumps(request).encode() + b"\n")
            reply = self.replies.wait(f"QMP {command}", lambda m: m if ("return" in m or "error" in m) else None,
                                      timeout, start)
        if "error" in reply:
            raise GuestError(f"QMP {command} {arguments}: {reply['error'].get('desc')}")
        return reply["return"]


class VirtualMachine:
    def __init__(self, kernel, initramfs, shared, keep, agent, log, accelerator, cpus=1, tcg_cpu="max",
                 qemu="qemu-system-x86_64"):
        self.kernel = kernel
        self.initramfs = initramfs
        self.shared = shared
        self.keep = keep
        self.agent = agent
        self.log = log
        self.cpus = cpus
        self.tcg_cpu = tcg_cpu
        self.qemu = qemu
        self.accelerator = accelerator
        self.process = None
        self.sockets = tempfile.mkdtemp(prefix="tellvane-drivers-")  # short paths for unix sockets
        self.trace = Collector()
        self.console = Collector()
        self.replies = Collector()
        self.next_id = 0

    def _socket(self, name):
        return os.path.join(self.sockets, name)

    def start(self):
        for directory in self.keep:
            if re.search(r"\s", directory):
                raise GuestError(f"the guest cannot keep a folder whose name has a space: {directory!r}")
        with open(os.path.join(self.shared, "guest.env"), "w") as env:
            env.write(f'KEEP="{" ".join(self.keep)}"\nAGENT="{self.agent}"\n')
        command = [
            self.qemu, "-display", "none", "-msg", "timestamp=on", *machine_arguments(self.accelerator, self.tcg_cpu),
            "-m", "1G", "-smp", str(self.cpus),
            "-kernel", self.kernel, "-initrd", self.initramfs, "-no-reboot", "-nic", "none",
            # No speculation mitigations: under emulation they only cost, and the guest runs
            # nothing but this lane.
            "-append", "console=ttyS0 panic=-1 quiet loglevel=1 mitigations=off",
            "-chardev", f"socket,id=con,path={self._socket('console')},server=on,wait=off",
            "-serial", "chardev:con",
            # The 16550 at ttyS1: a telnet socket, which carries a line break as IAC BREAK.
            "-chardev", f"socket,id=u1,path={self._socket('uart')},server=on,wait=off,telnet=on",
            "-device", "isa-serial,chardev=u1,id=uart1,index=1",
            "-device", "qemu-xhci,id=xhci",
            "-chardev", f"socket,id=u2,path={self._socket('usb')},server=on,wait=off",
            # Plugged in whether or not a client is connected to its socket.
            "-device", "usb-serial,chardev=u2,id=us1,bus=xhci.0,port=1,always-plugged=on",
            "-virtfs", "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap",
            "-virtfs", f"local,path={self.shared},mount_tag=shared,security_model=none",
            "-qmp", f"unix:{self._socket('qmp')},server=on,wait=off",
        ]
        self.started = time.monotonic()
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, preexec_fn=end_with_parent)
        threading.Thread(target=self._read_stderr, daemon=True).start()
        self.qmp = Qmp(self._socket("qmp"))
        for event in ("serial_update_parameters", "serial_write", "usb_serial_handle_control",
                      "usb_serial_set_baud", "usb_serial_set_data"):
            self.qmp.execute("trace-event-set-state", name=event, enable=True)
        console = connect_unix(self._socket("console"), 10)
        self.console_sock = console
        threading.Thread(target=self._read_console, args=(console,), daemon=True).start()
        self.uart = Line(self._socket("uart"), telnet=True)
        self.usb = Line(self._socket("usb"), telnet=False)

    def _read_stderr(self):
        with open(os.path.join(os.path.dirname(self.log), "qemu.log"), "w") as log:
            for raw in self.process.stderr:
                line = raw.decode(errors="replace").rstrip("\n")
                log.write(line + "\n")
                self.trace.add(line)
        self.trace.end()
        self.replies.end()

    def _read_console(self, sock):
        pending = b""
        with open(self.log, "wb") as log:
            while True:
                try:
                    chunk = sock.recv(4096)
                except OSError:
                    break
                if not chunk:
                    break
                log.write(chunk)
                log.flush()
                pending += chunk
                *lines, pending = pending.split(b"\n")
                for line in lines:
                    line = line.rstrip(b"\r")
                    self.console.add(line.decode(errors="replace"))
                    at = line.find(REPLY_MARK)
                    if at >= 0:
                        try:
                            self.replies.add(json.loads(line[at + len(REPLY_MARK):]))
                        except ValueError:
                            pass
        self.replies.end()

    def wait_ready(self, timeout):
        try:
            self.replies.wait("the guest's agent", lambda r: r if r.get("ready") else None, timeout)
        except GuestError as error:
            raise GuestError(f"{error}{self.qemu_account()}; the console's last lines:\n" +
                             "\n".join(self.console.lines[-25:]))
        return time.monotonic() - self.started

    def qemu_account(self):
        """What QEMU said of itself beyond its trace events (a KVM error, say), and whether it
        ended: a guest that dies under either accelerator fails the lane with this as its cause."""
        if self.process and (self.replies.ended or self.trace.ended):
            # Its console or its standard error closed: it has ended or is about to, and its last
            # words may still be on their way.
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
            self.trace.wait_end(5)
        status = self.process.poll() if self.process else None
        words = [line for line in self.trace.since(0) if not re.match(r"\s*\d+@\d+\.\d+:", line)][-8:]
        account = f"; QEMU ({self.accelerator.upper()}) ended with status {status}" if status is not None else ""
        if words:
            account += "; QEMU said:\n" + "\n".join(words)
        return account

    def call(self, op, timeout=30, **arguments):
        """One request to the agent; its result, or GuestError with the agent's account."""
        self.next_id += 1
        ident = self.next_id
        start = self.replies.mark()
        request = json.dumps({"id": ident, "op": op, "args": arguments, "timeout": timeout})
        self.console_sock.sendall(request.encode() + b"\n")
        # The agent keeps its own deadline; this one covers a guest that stopped answering.
        try:
            reply = self.replies.wait(f"the agent's answer to {op}", lambda r: r if r.get("id") == ident else None,
                                      timeout + 15, start)
        except GuestError as error:
            raise GuestError(f"{error}{self.qemu_account()}")
        if not reply.get("ok"):
            raise GuestError(f"in the guest, {op} {arguments}: {reply.get('error')}")
        return reply.get("result")

    def trace_after(self, mark, event):
        """The named trace event's argument texts, from line `mark` on."""
        found = []
        for line in self.trace.since(mark):
            match = re.search(r"\b" + re.escape(event) + r" (.*)$", line)
            if match:
                found.append((trace_time(line), match.group(1)))
        return found

    def unplug_usb(self, timeout=30):
        start = self.qmp.events.mark()
        self.qmp.execute("device_del", id="us1")
        self.qmp.events.wait("DEVICE_DELETED us1", lambda e: e if e["event"] == "DEVICE_DELETED" and
                             e.get("data", {}).get("device") == "us1" else None, timeout, start)

    def plug_usb(self):
        self.qmp.execute("device_add", driver="usb-serial", id="us1", chardev="u2", bus="xhci.0", port="1",
                         **{"always-plugged": True})

    def stop(self):
        if self.process is None:
            return
        try:
            if self.process.poll() is None:
                try:
                    self.qmp.execute("quit", timeout=5)
                except (GuestError, OSError, AttributeError):
                    pass
                try:
                    self.process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait(timeout=10)
        finally:
            shutil.rmtree(self.sockets, ignore_errors=True)


def end_with_parent():
    """In QEMU before it starts: killed when the lane dies, even by SIGKILL (a test timeout)."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def trace_time(line):
    """Seconds since the epoch of a trace line (QEMU prefixes PID@SECONDS.MICROS:)."""
    match = re.match(r"\s*\d+@(\d+\.\d+):", line)
    return float(match.group(1)) if match else None
