#!/usr/bin/python3
"""End-to-end run of the built program in a real X server.

Starts Xvfb on a free display and a private D-Bus session (the accessibility bus is started
from it on demand), puts a pseudo-terminal behind Com1 through a port directory, and drives the
program from outside: pointer clicks and keys through xdotool, the widgets' texts and states
read over the accessibility bus, and a run driven by the bus alone as a screen reader would.
Every wait has a deadline, and an alarm bounds the whole run; everything started here is ended
here.
"""

import os
import shutil
import signal
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (  # noqa: E402
    BUSY, IDLE, Atspi, Failure, GLib, Line, Program, click, do_action, expect, extents, port_directory,
    x11_environment, launch, port_entries, press, run_bounded, screenshot, script_arguments, start_session_bus,
    start_xvfb, wait_for, wait_for_buttons, wait_for_exit, wait_for_status, xdotool)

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


def pump_events():
    """Hands the accessibility bus's queued events to their listeners."""
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def focused(accessible):
    return accessible.get_state_set().contains(Atspi.StateType.FOCUSED)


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


def drive(arguments, processes):
    display = start_xvfb(processes)
    bus = start_session_bus(processes)
    os.environ["DISPLAY"] = display
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = bus
    os.environ.pop("QT_QPA_PLATFORM", None)
    line = Line()
    ports = tempfile.mkdtemp(prefix="tellvane-e2e-ports-")
    try:
        environment = x11_environment(port_directory(ports, line))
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
    arguments = script_arguments(__doc__)
    return run_bounded("e2e", arguments.limit, ("Xvfb", "dbus-daemon", "xdotool", "import"),
                       lambda processes: drive(arguments, processes))


if __name__ == "__main__":
    sys.exit(main())
