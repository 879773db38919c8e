"""Weston on its X11 back end inside Xvfb, as the Wayland tests run it: starting it, the program's
windows found on its output by their pixels, and the check that a Wayland client maps no GL driver.
"""

import os
import subprocess
import tempfile

from e2e_support import (
    Failure, Line, expect, port_directory, screen_pixels, start_session_bus, start_xvfb, wait_for)

OUTPUT = (1000, 740)
BACKGROUND = (0x20, 0x40, 0x60)
WESTON_INI = f"""[core]
idle-time=0
[shell]
background-color=0xff{BACKGROUND[0]:02x}{BACKGROUND[1]:02x}{BACKGROUND[2]:02x}
panel-position=none
locking=false
animation=none
startup-animation=none
"""


def start_weston(processes, display):
    runtime = os.environ["XDG_RUNTIME_DIR"]
    config = os.path.join(runtime, "weston.ini")
    with open(config, "w") as file:
        file.write(WESTON_INI)
    socket = "tellvane-wayland-test"
    log_path = os.path.join(runtime, "weston.log")
    weston = processes.add("weston", subprocess.Popen(
        ["weston", "--backend=x11-backend.so", "--use-pixman", f"--width={OUTPUT[0]}", f"--height={OUTPUT[1]}",
         f"--socket={socket}", f"--config={config}", f"--log={log_path}"],
        env=dict(os.environ, DISPLAY=display), stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT))

    def ready():
        if weston.poll() is not None:
            with open(log_path, errors="replace") as log:
                raise Failure(f"weston exited with status {weston.returncode}:\n{log.read()}")
        return os.path.exists(os.path.join(runtime, socket))

    wait_for("weston's socket", ready, 20)
    return socket


def start_session(processes, tag):
    """Xvfb, a session bus and weston inside it, and a pseudo-terminal behind Com1 of a port
    directory of its own: (weston's socket, the line, the directory), which the caller closes and
    removes."""
    display = start_xvfb(processes)
    os.environ["DISPLAY"] = display
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(processes)
    socket = start_weston(processes, display)
    line = Line()
    ports = port_directory(tempfile.mkdtemp(prefix=f"tellvane-{tag}-ports-"), line)
    return socket, line, ports


def wayland_environment(socket, ports):
    """The program's environment as a Wayland client of weston, with Com1 in `ports`."""
    environment = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "QT_QPA_PLATFORM")}
    environment.update(QT_QPA_PLATFORM="wayland", WAYLAND_DISPLAY=socket, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                       TELLVANE_PORTS_DIR=ports)
    return environment


def window_box():
    """The bounding box of what is not weston's background: (left, top, right, bottom), or None.

    Rows and columns need many such pixels, so the pointer's few do not count."""
    rows = screen_pixels()[:OUTPUT[1]]
    background = {bytes(BACKGROUND), b"\0\0\0"}
    columns = [0] * OUTPUT[0]
    wanted_rows = []
    for y, row in enumerate(rows):
        count = 0
        for x in range(OUTPUT[0]):
            if row[x * 3:x * 3 + 3] not in background:
                count += 1
                columns[x] += 1
        if count > 40:
            wanted_rows.append(y)
    wanted_columns = [x for x, count in enumerate(columns) if count > 40]
    if not wanted_rows or not wanted_columns:
        return None
    return wanted_columns[0], wanted_rows[0], wanted_columns[-1] + 1, wanted_rows[-1] + 1


# Mesa's pieces: a window painted with the CPU into shared memory needs none of them. glvnd's small
# libEGL and libGLX are linked by QtGui, on X11 too.
GL_DRIVERS = ("libEGL_mesa", "swrast_dri", "libLLVM", "_dri.so")


def expect_no_gl_driver(pid):
    with open(f"/proc/{pid}/maps") as maps:
        mapped = sorted({os.path.basename(line.split()[-1]) for line in maps if len(line.split()) >= 6})
    drivers = [name for name in mapped if any(driver in name for driver in GL_DRIVERS)]
    expect(not drivers, f"the program on Wayland has a GL driver mapped: {', '.join(drivers)}")
    print("wayland: no GL driver mapped")
