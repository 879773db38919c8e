#!/usr/bin/python3
"""The built program on Wayland, in weston.

Starts Xvfb, weston inside it (its X11 back end, so that xdotool's pointer and keys reach
weston's seat) and a private D-Bus session, puts a pseudo-terminal behind Com1, and runs the
program as a Wayland client. Weston draws no title bars, so the window's own is what the user
meets: a click where a maximize button would be and a double-click on the title must leave the
program running at its size; then a reception driven by the keyboard alone, and the close
button, which ends the program as Esc does. The window is found on screen by its pixels (a
Wayland client has no global position); texts and states are read over the accessibility bus.
"""

import os
import shutil
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import GLib  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (  # noqa: E402
    BUSY, IDLE, Failure, Program, expect, expect_clean_end, launch, run_bounded, script_arguments, wait_for,
    wait_for_buttons, wait_for_status, xdotool)
from e2e_support import screenshot as take_screenshot  # noqa: E402
from weston_support import OUTPUT, expect_no_gl_driver, start_session, wayland_environment, window_box  # noqa: E402


def screenshot(path):
    take_screenshot(path, "wayland")


def drive(arguments, processes):
    socket, line, ports = start_session(processes, "wayland")
    try:
        environment = wayland_environment(socket, ports)
        os.makedirs(arguments.shots, exist_ok=True)

        process = launch(processes, arguments.binary, environment)
        program = Program(process)
        wait_for_buttons(program, IDLE)
        box = wait_for("the window on weston's output", window_box, 20)
        left, top, right, bottom = box
        print(f"wayland: window at {box}")
        expect_no_gl_driver(process.pid)
        # Xvfb's pointer starts in the middle of the screen, where weston's window is mapped over it
        # with no X enter; weston then gave its clients no pointer event at all in some runs. The
        # pointer goes out of weston's window first, so that it enters as a user's would.
        xdotool("mousemove", "--sync", str(OUTPUT[0] + 10), str(OUTPUT[1] + 10))
        screenshot(os.path.join(arguments.shots, "wayland-idle.png"))

        # Where Qt's own title bar had its maximize button, then a double-click on the title.
        title_y = top + 8
        xdotool("mousemove", "--sync", str(right - 40), str(title_y), "click", "1")
        xdotool("mousemove", "--sync", str((left + right) // 2), str(title_y), "click", "--repeat", "2",
                "--delay", "80", "1")

        # The keyboard alone: a click in the window's body gives it the keyboard (the focus is
        # on OK), Tab reaches Start, Enter presses it; the focus then moves to Stop.
        xdotool("mousemove", "--sync", str(left + 30), str(bottom - 10), "click", "1")
        try:
            xdotool("key", "Tab", "Return")
            wait_for_status(program, "Start worker Thread")
            wait_for_buttons(program, BUSY)
            for byte, text in ((b"\x41", "InChar = 41"), (b"\x0a", "InChar = a")):
                line.send(byte)
                wait_for_status(program, text)
            screenshot(os.path.join(arguments.shots, "wayland-receiving.png"))
            xdotool("key", "Return")
            wait_for_buttons(program, IDLE)
        except (Failure, GLib.Error):
            if process.poll() is None:
                raise
            output = process.stdout.read().decode(errors="replace")
            raise Failure(f"the program ended with status {process.returncode} after the title-bar clicks:\n{output}")
        after = window_box()
        expect(after == box, f"the window moved or changed size from {box} to {after}")

        # The close button acts as Esc.
        xdotool("mousemove", "--sync", str(right - 8), str(title_y), "click", "1")
        expect_clean_end(process, line, "its close button")
    finally:
        shutil.rmtree(ports, ignore_errors=True)
        os.close(line.master)


def main():
    arguments = script_arguments(__doc__)
    return run_bounded("wayland", arguments.limit, ("Xvfb", "weston", "dbus-daemon", "xdotool", "import"),
                       lambda processes: drive(arguments, processes))


if __name__ == "__main__":
    sys.exit(main())
