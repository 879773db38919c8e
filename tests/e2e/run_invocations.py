#!/usr/bin/python3
"""Every documented way of starting the program, run as a user runs it: the built binary, its
argv, its environment, its pipes and its limits.

One table: each row starts the binary once and checks its exit status (never a signal) and
what a person would see: the output text, the window's title, a status text, or the trace's
line of a byte fed on a virtual port. Rows that open a window run in one Xvfb with a session
bus, and are driven by keys as a user drives them; texts are read over the accessibility bus.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field
from typing import Callable

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (  # noqa: E402
    Atspi, BUSY, CAPTION, IDLE, Failure, Line, Program, expect, extents, port_directory, port_entries, x11_environment,
    run_bounded, start_session_bus, start_xvfb, wait_for, wait_for_buttons, wait_for_exit, wait_for_status, xdotool)

STATUS_41 = 'SendMessage(IDC_STATUS, WM_SETTEXT, "InChar = 41") -> 1'


@dataclass
class Context:
    binary: str
    version: str
    processes: object
    environment: dict
    ports: str
    line: Line
    scratch: str
    trace_out: str
    readme: str
    sanitized: bool


@dataclass
class Row:
    name: str
    arguments: list
    check: Callable  # check(context, row) -> None; raises Failure
    environment: dict = field(default_factory=dict)
    unset: tuple = ()
    needs: str = ""  # why the row cannot run here, when it cannot


def run_to_end(context, row, timeout=20, prefix=()):
    """The binary without a window: its status, standard output and standard error."""
    environment = {k: v for k, v in context.environment.items() if k not in row.unset}
    environment.update(row.environment)
    done = subprocess.run([*prefix, context.binary, *row.arguments], env=environment, capture_output=True,
                          timeout=timeout)
    expect(done.returncode >= 0, f"ended by signal {-done.returncode}\n{done.stderr.decode(errors='replace')}")
    return done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")


def start(context, row, stderr=subprocess.STDOUT, prefix=()):
    environment = {k: v for k, v in context.environment.items() if k not in row.unset}
    environment.update(row.environment)
    return context.processes.add(
        "tellvane", subprocess.Popen([*prefix, context.binary, *row.arguments], env=environment,
                                     stdout=subprocess.PIPE, stderr=stderr))


def window_of(process):
    """The program's window on the accessibility bus; what it said when it ended early."""
    try:
        return Program(process)
    except Failure as failure:
        said = process.stderr.read().decode(errors="replace") if process.stderr and process.poll() is not None else ""
        raise Failure(f"{failure}{said}") from None


def exited_cleanly(process, what, timeout=15):
    status = wait_for_exit(process, timeout)
    expect(status == 0, f"the program exited with status {status} after {what}"
           + (f" (signal {-status})" if status < 0 else ""))


def focus_window(program):
    # No window manager runs: the keyboard goes to the window under the pointer. Not --sync: it
    # waits for a motion, and there is none when the pointer is already there.
    x, y, width, height = extents(program.control("status"))
    xdotool("mousemove", str(x + width // 2), str(y + height // 2))


def keys(*names):
    xdotool("key", "--delay", "30", *names)


def start_by_keys(program):
    """The focus is on OK when the dialog opens: Tab reaches Start, Enter presses it."""
    focus_window(program)
    keys("Tab", "Return")
    wait_for_status(program, "Start worker Thread")
    wait_for_buttons(program, BUSY)


def stop_by_keys(program):
    """After Start the focus is on Stop."""
    focus_window(program)
    keys("Return")
    wait_for_buttons(program, IDLE)


class Lines:
    """What the program writes to a pipe or a file, read as it comes."""

    def __init__(self, read):
        self.read = read
        self.text = ""

    def wait_for(self, wanted, timeout=10):
        def seen():
            self.text += self.read()
            return wanted in self.text
        wait_for(f"{wanted!r} in the trace (so far {len(self.text)} characters)", seen, timeout)

    def pending_waits(self):
        self.text += self.read()
        return sum(1 for line in self.text.splitlines() if "WaitCommEvent(" in line and "ERROR_IO_PENDING" in line)


def pipe_reader(pipe):
    os.set_blocking(pipe.fileno(), False)

    def read():
        try:
            return (pipe.read() or b"").decode(errors="replace")
        except BlockingIOError:
            return ""
    return read


def file_reader(path):
    offset = [0]

    def read():
        try:
            with open(path, "rb") as file:
                file.seek(offset[0])
                data = file.read()
        except FileNotFoundError:
            return ""
        offset[0] += len(data)
        return data.decode(errors="replace")
    return read


# Rows that answer on the command line.

def answers(status, stdout=(), stderr=()):
    def check(context, row):
        got, out, err = run_to_end(context, row)
        expect(got == status, f"exit status {got}, not {status}\nstdout: {out}\nstderr: {err}")
        for text in stdout:
            text = text.format(ports=context.ports, scratch=context.scratch, version=context.version,
                               line=context.line.slave_path)
            expect(text in out, f"{text!r} is not in the output:\n{out}\nstderr: {err}")
        for text in stderr:
            expect(text in err, f"{text!r} is not on standard error:\n{err}")
        print(f"invocations:   {out.strip().splitlines()[0] if out.strip() else err.strip().splitlines()[0]}")
    return check


# A number the port directory gave a USB device by itself, while the device is unplugged: this
# machine has no USB serial device, so the entry is made as the program makes it.
KEPT_NAME = "usb-2341_0043_85036313530351F0B1C2-if00"
DASH = " \u2014 "


def kept_number_directory(context, noauto=False):
    kept = os.path.join(context.scratch, "kept-noauto" if noauto else "kept")
    os.makedirs(os.path.join(kept, "auto"), exist_ok=True)
    if not os.path.islink(os.path.join(kept, "com3")):
        os.symlink(f"auto/{KEPT_NAME}", os.path.join(kept, "com3"))
    if noauto:
        open(os.path.join(kept, "noauto"), "w").close()
    return kept


def kept_number_listed(noauto):
    def check(context, row):
        kept = kept_number_directory(context, noauto)
        row.environment = {"TELLVANE_PORTS_DIR": kept}
        got, out, err = run_to_end(context, row)
        expect(got == 0 and err == "", f"exit status {got}\nstdout: {out}\nstderr: {err}")
        listed = f"Com3  {kept}/com3 -> auto/{KEPT_NAME}: not plugged in; the number is kept for {KEPT_NAME} " \
                 "(assigned automatically)"
        expect(listed in out.splitlines(), f"{listed!r} is not a line of the output:\n{out}")
        off = f"Automatic numbers are off: {kept}/noauto is there (remove it to turn them on)."
        expect((off in out.splitlines()) == noauto, f"{off!r} {'missing from' if noauto else 'in'} the output:\n{out}")
        expect(os.readlink(os.path.join(kept, "com3")) == f"auto/{KEPT_NAME}", "the kept entry changed")
        print(f"invocations:   {listed}")
    return check


# USB boards on a made-up machine (usb_machine.sh): the program numbers them by itself.
USB_MACHINE = ("unshare", "-m", os.path.join(os.path.dirname(os.path.abspath(__file__)), "usb_machine.sh"))
NEEDS_USB_MACHINE = "" if os.geteuid() == 0 else "a made-up /sys needs root (a private mount namespace)"


def on_usb_machine(row, ports, boards, read_only=False, serial_ports=""):
    """Runs the row's binary with the boards (tty, line, serial, USB port) plugged in."""
    row.environment = {"TELLVANE_PORTS_DIR": ports, "SERIAL_PORTS": serial_ports,
                       "USB_BOARDS": " ".join(f"{tty}={line.slave_path},{serial},{port}"
                                              for tty, line, serial, port in boards),
                       "USB_READ_ONLY": ports if read_only else ""}


def listed_port(out, number):
    return next((line for line in out.splitlines() if line.startswith(f"Com{number}  ")), "")


def usb_boards_keep_their_numbers(context, row):
    """With UARTs at ttyS0 and ttyS1 and none behind ttyS2, two boards get Com3 and Com4 with no
    link made by hand, and keep them plugged back in the other order, each under the other's node."""
    ports = os.path.join(context.scratch, "usb-ports")
    first, second = Line(), Line()
    try:
        for plugged in ((("ttyACM0", first, "A1", "1-2"), ("ttyACM1", second, "B2", "1-3")),
                        (("ttyACM0", second, "B2", "1-3"), ("ttyACM1", first, "A1", "1-2"))):
            on_usb_machine(row, ports, plugged, serial_ports="0=4 1=4 2=0")
            got, out, err = run_to_end(context, row, prefix=USB_MACHINE)
            expect(got == 0 and err == "", f"exit status {got}\nstdout: {out}\nstderr: {err}")
            for number, serial in ((3, "A1"), (4, "B2")):
                tty = next(tty for tty, _, board, _ in plugged if board == serial)
                line = listed_port(out, number)
                expect(line.startswith(f"Com{number}  {ports}/com{number} -> auto/usb-2341_0043_{serial}-if00 -> ") and
                       line.endswith("; assigned automatically") and
                       os.readlink(os.path.join(ports, "auto", f"usb-2341_0043_{serial}-if00")) == f"/dev/{tty}",
                       f"board {serial} on /dev/{tty} is not Com{number}:\n{out}")
            print(f"invocations:   {listed_port(out, 3)}")
    finally:
        os.close(first.master)
        os.close(second.master)


def usb_number_for_this_run(context, row):
    """A port directory that cannot be written: the board has its number for this run, and the
    reason is given once on standard error and in the listing."""
    ports = os.path.join(context.scratch, "read-only-ports")
    board = Line()
    try:
        on_usb_machine(row, ports, [("ttyACM0", board, "A1", "1-2")], read_only=True)
        got, out, err = run_to_end(context, row, prefix=USB_MACHINE)
        reason = f"Com numbers given for this run only: cannot write to {ports}/auto (read-only file system); " \
                 "make the port directory writable, or set TELLVANE_PORTS_DIR to one that is."
        expect(got == 0, f"exit status {got}\nstdout: {out}\nstderr: {err}")
        expect(err == f"tellvane: {reason}\n", f"standard error is not the reason once:\n{err}")
        expect(reason in out.splitlines(), f"the listing does not give the reason:\n{out}")
        # The made-up machine's node is a link to the board's pseudo-terminal.
        listed = f"Com1  /dev/ttyACM0 -> {os.path.relpath(board.slave_path, '/dev')}: serial device (pseudo-terminal), " \
                 "may be opened, free; assigned automatically, for this run only"
        expect(listed_port(out, 1) == listed, f"Com1 is listed as {listed_port(out, 1)!r}, not {listed!r}")
        expect(not os.listdir(ports), f"the read-only port directory holds {os.listdir(ports)}")
        print(f"invocations:   {listed_port(out, 1)}")
    finally:
        os.close(board.master)


def unserved_adapters_named(context, row):
    """A CH340 adapter with no tty says why: claimed through usbfs by a program that is named, or
    bound to no driver."""
    held = Line()  # its device stands in for the claimed adapter's usbfs node
    opened = os.open(held.slave_path, os.O_RDWR | os.O_NOCTTY)
    claimer = subprocess.Popen(["sleep", "60"], stdin=opened)
    os.close(opened)
    try:
        node = os.stat(held.slave_path).st_rdev
        on_usb_machine(row, os.path.join(context.scratch, "unserved-ports"), [])
        row.environment["UNSERVED"] = f"1-4=usbfs,{os.major(node)}:{os.minor(node)} 1-5=none"
        got, out, err = run_to_end(context, row, prefix=USB_MACHINE)
        expect(got == 0 and err == "", f"exit status {got}\nstdout: {out}\nstderr: {err}")
        for line in (
                "USB serial devices without a serial port node:",
                f"  USB Serial (1a86:7523) at USB 1-4:1.0 has no serial port node: a program claims it through "
                f"usbfs, sleep (pid {claimer.pid}); stop it or tell it to leave this device alone, then plug the "
                "device in again",
                "  USB Serial (1a86:7523) at USB 1-5:1.0 has no serial port node: no driver is bound to it (load the "
                "ch341 driver: sudo modprobe ch341, then plug it in again)"):
            expect(line in out.splitlines(), f"{line!r} is not a line of the output:\n{out}")
        print(f"invocations:   {out.splitlines()[-2].strip()}")
    finally:
        claimer.kill()
        claimer.wait()
        os.close(held.master)


# Rows that open the window.

def usb_board_receives(context, row):
    """With no port directory at all, a board gets Com1, its entry says so, and Start receives."""
    ports = os.path.join(context.scratch, "window-usb-ports")
    board = Line()
    try:
        on_usb_machine(row, ports, [("ttyACM0", board, "A1", "1-2")])
        process = start(context, row, prefix=USB_MACHINE)
        program = window_of(process)
        described = port_entries(program).get("Com1", ("", None))[0]
        expected = f"{board.slave_path} (pseudo-terminal), assigned automatically"
        expect(described == expected, f"Com1's description is {described!r}, not {expected!r}")
        start_by_keys(program)
        board.send(b"\x41")
        wait_for_status(program, "InChar = 41")
        stop_by_keys(program)
        keys("Escape")
        exited_cleanly(process, "Esc")
        expect(os.readlink(os.path.join(ports, "com1")) == "auto/usb-2341_0043_A1-if00", "Com1 was not kept")
        print(f"invocations:   Com1: {described}")
    finally:
        os.close(board.master)


def kept_number_in_window(context, row):
    """The port list says which number a device got by itself, also while it is unplugged."""
    row.environment = {"TELLVANE_PORTS_DIR": kept_number_directory(context)}
    process = start(context, row)
    program = window_of(process)
    expected = f"{KEPT_NAME}{DASH}not plugged in; the number is kept for it (assigned automatically)"
    described = wait_for("Com3's description", lambda: port_entries(program).get("Com3", ("", None))[0], 10)
    expect(described == expected, f"Com3's description is {described!r}, not {expected!r}")
    wait_for_buttons(program, IDLE)
    focus_window(program)
    keys("Escape")
    exited_cleanly(process, "Esc")
    print(f"invocations:   Com3: {described}")


def window_then_escape(context, row):
    process = start(context, row)
    program = window_of(process)
    expect(program.window.get_name() == CAPTION, f"the window's title is {program.window.get_name()!r}")
    wait_for_buttons(program, IDLE)
    focus_window(program)
    keys("Escape")
    exited_cleanly(process, "Esc")


def memory_shared_with_the_server(pid):
    """Mappings shared with the X server: Qt's shared-memory backing store maps one per window
    (a memfd the server passes, or a System V segment)."""
    with open(f"/proc/{pid}/maps") as maps:
        return [line.strip() for line in maps
                if line.split()[1].endswith("s") and ("/memfd:" in line or "/SYSV" in line)]


def window_receives(context, row):
    """Start, a byte, Stop, Esc: the status line shows the byte, and the window's pixels went to
    the server over the connection (QT_XCB_NO_MITSHM), not through shared memory."""
    process = start(context, row)
    program = window_of(process)
    expect(program.window.get_name() == CAPTION, f"the window's title is {program.window.get_name()!r}")
    start_by_keys(program)
    context.line.send(b"\x41")
    wait_for_status(program, "InChar = 41")
    shared = memory_shared_with_the_server(process.pid)
    expect(not shared, "the window's pixels go through shared memory:\n" + "\n".join(shared))
    stop_by_keys(program)
    keys("Escape")
    exited_cleanly(process, "Esc")


def waiting_for_events(pid):
    """The program has its signals routed and its main thread sleeps in its event loop: what a
    window shows when one is on a screen, told by the kernel when none is."""
    with open(f"/proc/{pid}/status") as status:
        caught = next(int(line.split()[1], 16) for line in status if line.startswith("SigCgt:"))
    with open(f"/proc/{pid}/wchan") as wchan:
        sleeping_in = wchan.read()
    return bool(caught & (1 << (signal.SIGTERM - 1))) and "poll" in sleeping_in


def headless_until_signal(context, row):
    """No window on any screen: the dialog runs, SIGTERM closes it and the exit status is 0."""
    process = start(context, row, stderr=subprocess.PIPE)
    trace = Lines(pipe_reader(process.stderr))
    wait_for("the program waiting for events", lambda: process.poll() is None and waiting_for_events(process.pid), 20)
    process.send_signal(signal.SIGTERM)
    exited_cleanly(process, "SIGTERM")
    trace.text += process.stderr.read().decode(errors="replace")
    expect("EndDialog(IDCANCEL)" in trace.text, f"the trace shows no dialog closed by SIGTERM:\n{trace.text}")


def trace_to_stderr(context, row):
    process = start(context, row, stderr=subprocess.PIPE)
    trace = Lines(pipe_reader(process.stderr))
    program = window_of(process)
    start_by_keys(program)
    context.line.send(b"\x41")
    trace.wait_for(STATUS_41)
    stop_by_keys(program)
    keys("Escape")
    exited_cleanly(process, "Esc")
    trace.text += process.stderr.read().decode(errors="replace")
    expect("# end of trace" in trace.text, "the trace on standard error has no closing line")


def trace_to_file(context, row):
    """The README's reception: Start, two bytes, Stop, OK. The trace becomes the picture."""
    path = os.path.join(context.scratch, "reception.trace")
    row.arguments = [f"--trace={path}"]
    process = start(context, row)
    trace = Lines(file_reader(path))
    program = window_of(process)
    start_by_keys(program)
    # Each byte once the receiver sleeps in its wait again, as a line's bytes would find it.
    for armed, (byte, text) in enumerate(((b"\x41", "41"), (b"\x42", "42")), start=1):
        wait_for(f"wait number {armed} pending in the trace", lambda: trace.pending_waits() >= armed, 10)
        context.line.send(byte)
        trace.wait_for(f'"InChar = {text}"')
    stop_by_keys(program)
    # The focus is back on Start: Shift+Tab reaches OK.
    keys("shift+Tab", "Return")
    exited_cleanly(process, "OK")
    trace.text += trace.read()
    expect(STATUS_41 in trace.text, f"the trace file has no line {STATUS_41!r}")
    expect("# end of trace" in trace.text, "the trace file has no closing line")
    if context.readme:
        check_readme_excerpt(context.readme, trace.text)
    if context.trace_out:
        shutil.copyfile(path, context.trace_out)


def capture_to_file(context, row):
    """The bytes fed during a reception are what the capture file keeps."""
    path = os.path.join(context.scratch, "line.bin")
    row.arguments = [f"--capture={path}"]
    fed = bytes([0x41, 0x00, 0x0A, 0xFF])
    process = start(context, row, stderr=subprocess.PIPE)
    program = window_of(process)
    start_by_keys(program)
    context.line.send(fed)
    wait_for_status(program, "InChar = ff")
    stop_by_keys(program)
    keys("Escape")
    exited_cleanly(process, "Esc")
    with open(path, "rb") as file:
        kept = file.read()
    expect(kept == fed, f"the capture holds {kept.hex(' ')}, not {fed.hex(' ')}")
    print(f"invocations:   {path}: {kept.hex(' ')}")


def view_beside_window(context, row):
    """--view: beside the dialog, the line view shows the bytes fed as a row; the dialog is as
    always; and the windows' pixels go to the X server through shared memory, which a view
    repainting many rows a frame needs."""
    row.arguments = ["--view", "--frame-gap=5"]
    process = start(context, row, stderr=subprocess.PIPE)
    program = window_of(process)
    view = wait_for("the line view on the accessibility bus", lambda: next(
        (w for w in (program.app.get_child_at_index(i) for i in range(program.app.get_child_count()))
         if w is not None and w.get_name() == "Tellvane line view"), None), 15)
    start_by_keys(program)
    context.line.send(b"AB\x00")
    wait_for_status(program, "InChar = 0")

    def rows():
        found, todo = [], [view]
        while todo:
            node = todo.pop()
            if node is not None and node.get_role() == Atspi.Role.LIST_ITEM:
                found.append(node.get_name())
            elif node is not None:
                todo.extend(node.get_child_at_index(i) for i in range(node.get_child_count()))
        return found
    wanted = ", offset 0, hex 41 42 00, text AB."
    shown = wait_for(f"a row ending {wanted!r} in the view", lambda: [r for r in rows() if r.endswith(wanted)], 10)
    expect(memory_shared_with_the_server(process.pid), "with --view the pixels do not go through shared memory")
    stop_by_keys(program)
    keys("Escape")
    exited_cleanly(process, "Esc")
    print(f"invocations:   {shown[0]}")


def without_time(line):
    return line.strip().split(None, 1)[-1]


def check_readme_excerpt(readme, trace):
    """The README's lines of one byte are the program's own, in order (times aside)."""
    with open(readme) as file:
        text = file.read()
    block = text.split("One byte, received at 9600 baud:\n\n", 1)[1].split("\n\n", 1)[0]
    wanted = [without_time(line) for line in block.splitlines()]
    got = [without_time(line) for line in trace.splitlines() if not line.startswith("#")]
    at = next((i for i in range(len(got)) if got[i:i + len(wanted)] == wanted), None)
    expect(wanted and at is not None,
           "the README's excerpt is not what the program traced; the program's lines:\n" + "\n".join(got))


def trace_reader_leaves(context, row):
    """`tellvane --trace 2>&1 | head`: the reader goes, the program and its reception stay."""
    process = start(context, row, stderr=subprocess.PIPE)
    program = window_of(process)
    process.stderr.close()
    start_by_keys(program)
    for byte, text in ((b"\x41", "InChar = 41"), (b"\x42", "InChar = 42")):
        context.line.send(byte)
        wait_for_status(program, text)
    expect(not context.line.is_free(), "the port is not held while receiving")
    stop_by_keys(program)
    keys("Escape")
    exited_cleanly(process, "Esc, its trace's reader gone")


def trace_on_full_disk(context, row):
    """A trace file on a full file system stops, is said once, and the program goes on."""
    disk = os.path.join(context.scratch, "small-disk")
    os.makedirs(disk, exist_ok=True)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=32k", "tmpfs", disk], capture_output=True)
    if mounted.returncode != 0:
        print(f"invocations:   skipped: cannot mount a small file system here: {mounted.stderr.decode().strip()}")
        return
    try:
        # Leave one page: the heading and Start's lines fit, a reception of 64 bytes does not.
        filler = os.path.join(disk, "filler")
        with open(filler, "wb") as file:
            try:
                file.write(b"\0" * (32 * 1024))
            except OSError:
                pass
        os.truncate(filler, os.path.getsize(filler) - 4096)
        path = os.path.join(disk, "trace")
        row.arguments = [f"--trace={path}"]
        process = start(context, row, stderr=subprocess.PIPE)
        program = window_of(process)
        start_by_keys(program)
        context.line.send(bytes(range(0x80, 0xC0)) + b"\x41")
        wait_for_status(program, "InChar = 41")
        stop_by_keys(program)
        keys("Escape")
        exited_cleanly(process, "Esc, its trace's disk full")
        said = process.stderr.read().decode(errors="replace")
        lines = [line for line in said.splitlines() if "trace stopped" in line]
        expect(len(lines) == 1, f"the stop was said {len(lines)} times:\n{said}")
        expect(lines[0].startswith("tellvane: trace stopped after ") and
               lines[0].endswith(f" lines: {path}: no space left on device"), f"said: {lines[0]!r}")
        print(f"invocations:   {lines[0]}")
    finally:
        subprocess.run(["umount", "-l", disk], capture_output=True)


def descriptor_limit(limit):
    """Under any hard limit: a window that works, or a message that says what to do."""
    def check(context, row):
        process = start(context, row, stderr=subprocess.PIPE, prefix=("prlimit", f"--nofile={limit}:{limit}", "--"))
        try:
            program = Program(process)
        except Failure:
            if process.poll() is None:
                raise
            program = None
        if program is None:
            status = process.wait(timeout=10)
            said = process.stderr.read().decode(errors="replace")
            expect(status == 1, f"at a limit of {limit} the program ended with status {status}:\n{said}")
            expect("ulimit -n" in said and f"now {limit}" in said,
                   f"at a limit of {limit} the message does not say the limit and what to do:\n{said}")
            print(f"invocations:   {said.strip().splitlines()[0]}")
            return
        start_by_keys(program)
        context.line.send(b"\x41")
        wait_for_status(program, "InChar = 41")
        stop_by_keys(program)
        keys("Escape")
        exited_cleanly(process, f"Esc at a descriptor limit of {limit}")
    return check


def rows(context):
    return [
        Row("no option: the window", [], window_receives),
        Row("--trace: standard error", ["--trace"], trace_to_stderr),
        Row("--trace=FILE: the README's reception", [], trace_to_file),
        Row("--capture=FILE: the bytes fed", [], capture_to_file),
        Row("--view --frame-gap=MS: the line view beside the window", [], view_beside_window),
        Row("--view with a frame gap that is no number", ["--view", "--frame-gap=soon"],
            answers(2, stderr=["--frame-gap=soon: not a number of milliseconds"])),
        Row("--list-ports", ["--list-ports"], answers(0, ["Com1", "{line}"])),
        Row("--list-ports: a number kept for an unplugged device", ["--list-ports"], kept_number_listed(False)),
        Row("--list-ports: automatic numbers turned off", ["--list-ports"], kept_number_listed(True)),
        Row("the window: a number kept for an unplugged device", [], kept_number_in_window),
        Row("--list-ports: USB boards numbered by themselves, back in the other order", ["--list-ports"],
            usb_boards_keep_their_numbers, needs=NEEDS_USB_MACHINE),
        Row("--list-ports: a port directory that cannot keep the number", ["--list-ports"], usb_number_for_this_run,
            needs=NEEDS_USB_MACHINE),
        Row("--list-ports: adapters no serial driver serves", ["--list-ports"], unserved_adapters_named,
            needs=NEEDS_USB_MACHINE),
        Row("the window: a USB board numbered by itself receives", [], usb_board_receives, needs=NEEDS_USB_MACHINE),
        Row("--port-directory", ["--port-directory"], answers(0, ["{ports}"])),
        Row("--help", ["--help"], answers(0, ["Usage: tellvane [options]", "--list-ports", "--trace", "--capture",
                                               "--view", "--frame-gap <MS>"])),
        Row("--version", ["--version"], answers(0, ["{version}"])),
        Row("-style Fusion", ["-style", "Fusion"], window_then_escape),
        Row("-platform offscreen", ["-platform", "offscreen", "--trace"], headless_until_signal),
        Row("--platform offscreen", ["--platform", "offscreen", "--trace"], headless_until_signal),
        Row("an unknown option", ["--frobnicate"], answers(2, stderr=["--frobnicate"])),
        Row("TELLVANE_PORTS_DIR names the port directory", ["--port-directory"],
            answers(0, ["{scratch}/elsewhere"]), environment={"TELLVANE_PORTS_DIR": f"{context.scratch}/elsewhere"}),
        Row("XDG_CONFIG_HOME holds the port directory", ["--port-directory"],
            answers(0, ["{scratch}/config/tellvane/ports"]), environment={"XDG_CONFIG_HOME": f"{context.scratch}/config"},
            unset=("TELLVANE_PORTS_DIR",)),
        Row("--trace whose reader leaves", ["--trace"], trace_reader_leaves),
        Row("--trace=FILE on a full file system", [], trace_on_full_disk,
            needs="" if os.geteuid() == 0 else "mounting a small file system needs root"),
    ] + [
        Row(f"a hard descriptor limit of {limit}", [], descriptor_limit(limit),
            needs="AddressSanitizer's runtime needs descriptors of its own at the limit" if context.sanitized else "")
        for limit in (12, 20, 26, 40, 100)
    ]


def drive(arguments, processes):
    display = start_xvfb(processes)
    os.environ["DISPLAY"] = display
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(processes)
    line = Line()
    scratch = tempfile.mkdtemp(prefix="tellvane-invocations-")
    try:
        ports = port_directory(os.path.join(scratch, "ports"), line)
        environment = x11_environment(ports)
        context = Context(arguments.binary, arguments.version, processes, environment, ports, line, scratch,
                          arguments.trace_out, arguments.readme, arguments.sanitized)
        failures = []
        for row in rows(context):
            if row.needs:
                print(f"invocations: {row.name}: skipped: {row.needs}")
                continue
            print(f"invocations: {row.name}: tellvane {' '.join(row.arguments)}", flush=True)
            mark = processes.mark()
            try:
                row.check(context, row)
            except Failure as failure:
                failures.append(f"{row.name}: {failure}")
                print(f"invocations:   FAILED: {failure}", flush=True)
            # A row's program is ended with its row; the X server and the bus serve the next.
            processes.end_since(mark)
        expect(not failures, f"{len(failures)} rows failed:\n" + "\n".join(failures))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
        os.close(line.master)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--version", required=True, help="the version --version must print")
    parser.add_argument("--trace-out", default="", help="where to copy the trace of the README's reception")
    parser.add_argument("--readme", default="", help="the README whose trace excerpt must be the program's")
    parser.add_argument("--sanitized", action="store_true", help="the binary is built with AddressSanitizer")
    parser.add_argument("--limit", type=int, default=240, help="seconds the whole run may take")
    arguments = parser.parse_args()
    return run_bounded("invocations", arguments.limit, ("Xvfb", "dbus-daemon", "xdotool", "prlimit"),
                       lambda processes: drive(arguments, processes))


if __name__ == "__main__":
    sys.exit(main())
