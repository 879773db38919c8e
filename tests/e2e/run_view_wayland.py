#!/usr/bin/python3
"""The line view (--view) of the built binary as a Wayland client, in weston.

Weston as the Wayland test runs it (its X11 back end inside Xvfb), a pseudo-terminal behind Com1,
and `tellvane --view`: both windows found on weston's output by their pixels (a Wayland client
has no global position; the offsets inside each window come over the accessibility bus), the
view's own title bar with its caption and close button, and then the keyboard as a user drives
it, each window given the keys by a click on a part of it that the other does not cover: Start
in the dialog, frames fed with pauses coming out as rows with their bytes and times, the rows
drawn, Ctrl+C in the view read back with wl-paste, Stop and Esc in the dialog; and no GL driver
mapped.
"""

import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (  # noqa: E402
    BUSY, IDLE, Atspi, Failure, distance, dominant, expect, expect_clean_end, extents, pixel, run_bounded,
    screen_pixels, script_arguments, wait_for, wait_for_buttons, wait_for_status, xdotool)
from e2e_support import screenshot as take_screenshot  # noqa: E402
from run_invocations import keys, window_of  # noqa: E402
from run_view import TIME_SLACK, VIEW_TITLE, find_list, find_window, parsed, row_names  # noqa: E402
from weston_support import (  # noqa: E402
    BACKGROUND, OUTPUT, expect_no_gl_driver, start_session, wayland_environment, window_box)

WHITE = (255, 255, 255)
# A row as the accessibility bus reads it: time, continuation, offset, hex, text.
ROW_NAME = re.compile(r"^(\d+\.\d{4}) s(, continued)?, offset ([0-9a-f]+), hex ([0-9a-f ]*), text (.*)$")


def screenshot(path):
    take_screenshot(path, "view-wayland")


def child_boxes(window):
    """The window's children over the bus: (role, name, box inside the window)."""
    found = []
    for i in range(window.get_child_count()):
        child = window.get_child_at_index(i)
        if child is not None:
            found.append((child.get_role(), child.get_name(), extents(child)))
    return found


def locate_view(list_box):
    """The view's top left on screen, from its empty list: the one white area of the list's width.

    None while it is not drawn yet."""
    rows = screen_pixels()[:OUTPUT[1]]
    x_in, y_in, width, height = list_box
    white = bytes(WHITE) * (width - 6)
    for y, row in enumerate(rows):
        start = row.find(white)
        if start < 0 or start % 3:
            continue
        left = start // 3
        right = left
        while right < OUTPUT[0] and pixel(rows, right, y) == WHITE:
            right += 1
        frame = (width - (right - left)) // 2
        return left - frame - x_in, y - frame - y_in
    return None


def locate_dialog(view_rect, size):
    """The dialog's top left on screen: where its visible part (what is neither weston's
    background nor the view) and its size place it."""
    rows = screen_pixels()[:OUTPUT[1]]
    vx, vy, vw, vh = view_rect
    background = {BACKGROUND, (0, 0, 0)}
    seen = [(x, y) for y in range(0, OUTPUT[1], 2) for x in range(0, OUTPUT[0], 2)
            if not (vx <= x < vx + vw and vy <= y < vy + vh) and pixel(rows, x, y) not in background]
    # Rows and columns of many such pixels, so the pointer's few do not count.
    columns = [x for x in range(0, OUTPUT[0], 2) if sum(1 for seen_x, _ in seen if seen_x == x) > 20]
    lines = [y for y in range(0, OUTPUT[1], 2) if sum(1 for _, seen_y in seen if seen_y == y) > 20]
    expect(columns and lines, "no part of the dialog is visible on weston's output")
    left, right, top, bottom = columns[0], columns[-1] + 2, lines[0], lines[-1] + 2
    width, height = size
    for x in (left, right - width):
        for y in (top, bottom - height):
            if x <= left + 2 and x + width >= right - 3 and y <= top + 2 and y + height >= bottom - 3:
                return x, y
    raise Failure(f"no dialog of {width}x{height} holds what shows of it ({left}, {top})-({right}, {bottom})")


def click_at(x, y):
    xdotool("mousemove", "--sync", str(x), str(y), "click", "1")


def inside(point, rect):
    x, y, width, height = rect
    return x <= point[0] < x + width and y <= point[1] < y + height


def use(accessible, origin, cover, what):
    """A click on a part of accessible (at origin's window) that `cover` leaves visible, which
    gives its window the keyboard."""
    x, y, width, height = extents(accessible)
    for fx, fy in ((0.5, 0.5), (0.1, 0.5), (0.9, 0.5), (0.5, 0.15), (0.5, 0.85), (0.1, 0.15), (0.9, 0.85)):
        point = (origin[0] + x + int(width * fx), origin[1] + y + int(height * fy))
        if not inside(point, cover):
            click_at(*point)
            return
    raise Failure(f"the other window {cover} covers all of {what}")


def check_title_bar(view, origin):
    """The view's own title bar: a band across the window's top with a caption in its middle and
    a cross at its right end."""
    bars = [box for role, name, box in child_boxes(view) if role == Atspi.Role.FILLER and box[1] == 0]
    expect(bars, f"the view has no title bar: {child_boxes(view)}")
    _, _, width, height = bars[0]
    rows = screen_pixels()
    left, top = origin
    band = pixel(rows, left + 4, top + 2)
    expect(band not in (WHITE, BACKGROUND), f"the view's title bar is not drawn at {origin}: {band}")

    def dark_pixels(x0, x1):
        return sum(1 for y in range(top + 2, top + height - 2) for x in range(x0, x1)
                   if sum(pixel(rows, x, y)) < sum(band) - 200)
    caption = dark_pixels(left + width // 3, left + 2 * width // 3)
    cross = dark_pixels(left + width - height, left + width)
    expect(caption > 20, f"the view's title bar shows no caption ({caption} dark pixels)")
    expect(cross > 5, f"the view's title bar shows no close button ({cross} dark pixels)")
    print(f"view-wayland: title bar {width}x{height} at {origin}, caption {caption} and cross {cross} dark pixels")
    return height


def accessible_rows(rows):
    """The rows of bytes as the bus reads them: (time, continued, offset, bytes)."""
    found = []
    for name in row_names(rows):
        match = ROW_NAME.match(name)
        if match:
            found.append((float(match.group(1)), bool(match.group(2)), int(match.group(3), 16),
                          bytes.fromhex(match.group(4))))
    return found


def check_frames(context, rows):
    frames = [bytes([0x01, 0x02, 0x03]), b"Modbus frame of 20 b"]
    sent = []
    for i, frame in enumerate(frames):
        if i:
            time.sleep(0.25)
        context.line.send(frame)
        sent.append(time.monotonic())
    wait_for_status(context.program, "InChar = 62")
    wait_for("the frames' 3 rows in the view", lambda: len(accessible_rows(rows)) >= 3, 10)
    got = accessible_rows(rows)
    print("view-wayland: rows read over the accessibility bus:\n  " + "\n  ".join(row_names(rows)))
    expect([data for _, _, _, data in got] == [frames[0], frames[1][:16], frames[1][16:]],
           f"the rows' bytes are not the frames fed: {got}")
    expect([(continued, offset) for _, continued, offset, _ in got] == [(False, 0), (False, 3), (True, 19)],
           f"the rows' offsets or continuations are wrong: {got}")
    shown, fed = got[1][0] - got[0][0], sent[1] - sent[0]
    expect(abs(shown - fed) <= TIME_SLACK, f"the frames came {fed * 1000:.1f} ms apart, the view says "
           f"{shown * 1000:.1f} ms")
    return frames


def check_rows_drawn(rows, origin):
    """Each row on screen has its text drawn over its background."""
    screen = screen_pixels()
    for i in range(rows.get_child_count()):
        x, y, width, height = extents(rows.get_child_at_index(i))
        band = (origin[0] + x, origin[1] + y, origin[0] + x + min(width, 400), origin[1] + y + height)
        background = dominant(screen, band)
        ink = sum(1 for yy in range(band[1], band[3]) for xx in range(band[0], band[2])
                  if distance(pixel(screen, xx, yy), background) > 100)
        expect(ink > 30, f"row {i} is not drawn on screen at {band[:2]}: {ink} pixels of text on {background}")


def wayland_clipboard(socket):
    environment = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    environment["WAYLAND_DISPLAY"] = socket
    done = subprocess.run(["wl-paste", "--no-newline"], env=environment, capture_output=True, timeout=10)
    return done.stdout.decode(errors="replace") if done.returncode == 0 else ""


class Context:
    def __init__(self, line, program):
        self.line = line
        self.program = program


def drive(arguments, processes):
    socket, line, ports = start_session(processes, "view-wayland")
    os.makedirs(arguments.shots, exist_ok=True)
    try:
        process = processes.add("tellvane", subprocess.Popen(
            [arguments.binary, "--view"], env=wayland_environment(socket, ports),
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT))
        program = window_of(process)
        view = find_window(program, VIEW_TITLE)
        rows = find_list(view)
        view_size, dialog_size = extents(view)[2:], extents(program.window)[2:]
        wait_for("the dialog and the view on weston's output", window_box, 20)
        # The pointer enters weston's output as a user's would (see the Wayland test).
        xdotool("mousemove", "--sync", str(OUTPUT[0] + 10), str(OUTPUT[1] + 10))
        origin = wait_for("the view's empty list on screen", lambda: locate_view(extents(rows)), 20)
        view_rect = (*origin, *view_size)
        dialog = locate_dialog(view_rect, dialog_size)
        print(f"view-wayland: the view {view_size[0]}x{view_size[1]} at {origin}, "
              f"the dialog {dialog_size[0]}x{dialog_size[1]} at {dialog}")
        check_title_bar(view, origin)
        expect_no_gl_driver(process.pid)

        dialog_rect = (*dialog, *dialog_size)
        context = Context(line, program)
        # The focus is on OK when the dialog opens: Tab reaches Start, Enter presses it.
        use(program.control("status"), dialog, view_rect, "the dialog's status line")
        keys("Tab", "Return")
        wait_for_status(program, "Start worker Thread")
        wait_for_buttons(program, BUSY)
        frames = check_frames(context, rows)

        # The dialog, clicked, may have come over the view: a click on the view's rows raises it.
        use(rows.get_child_at_index(1), origin, dialog_rect, "the view's first row")
        check_rows_drawn(rows, origin)
        screenshot(os.path.join(arguments.shots, "view-wayland.png"))
        keys("ctrl+a", "ctrl+c")
        copied = wait_for("the rows on Wayland's clipboard", lambda: wayland_clipboard(socket), 10)
        expect([row[3] for row in parsed(copied)] == [frames[0], frames[1][:16], frames[1][16:]],
               "Ctrl+C copied other rows than the view shows:\n" + copied)
        expect(copied.splitlines()[0].endswith(f"== Start: COM1 = {line.slave_path}, 9600 baud" +
                                               copied.splitlines()[0].split(" baud", 1)[1]),
               f"the copied heading row is not the Start: {copied.splitlines()[0]!r}")

        # After Start the focus is on Stop; after Stop, Esc ends the program.
        use(program.control("status"), dialog, view_rect, "the dialog's status line")
        keys("Return")
        wait_for_buttons(program, IDLE)
        wait_for("the Stop in the view", lambda: row_names(rows)[-1].endswith(", Stop"), 10)
        keys("Escape")
        expect_clean_end(process, line, "Esc")
    finally:
        shutil.rmtree(ports, ignore_errors=True)
        os.close(line.master)


def main():
    arguments = script_arguments(__doc__)
    return run_bounded("view-wayland", arguments.limit,
                       ("Xvfb", "weston", "dbus-daemon", "xdotool", "import", "wl-paste"),
                       lambda processes: drive(arguments, processes))


if __name__ == "__main__":
    sys.exit(main())
