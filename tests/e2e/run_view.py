#!/usr/bin/python3
"""The line view (--view) of the built binary in a real X server, on a pseudo-terminal.

One run of `tellvane --view --capture=FILE`, driven by keys as a user drives it: frames fed with
pauses between them come out one row each, with the right bytes and times that differ by the
pauses; a frame of more than 16 bytes continues; all 256 byte values in hex and text; the rows
read over the accessibility bus; Ctrl+C and Ctrl+S give the text shown; a flood of some MiB in
the view's history is the capture file's tail byte for byte; the far end closing shows
"Com Port Disconnected" in its place; Ctrl+L clears; and the dialog behaves as without the view.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (  # noqa: E402
    Atspi, Line, expect, extents, port_directory, run_bounded, screenshot, script_arguments, x11_environment,
    start_session_bus, start_xvfb, wait_for, wait_for_exit, wait_for_status, xdotool)
from run_invocations import keys, start_by_keys, stop_by_keys, window_of  # noqa: E402

VIEW_TITLE = "Tellvane line view"
SAVE_TITLE = "Save the line view"
# How far a row's time may be from when the test wrote its bytes, beyond the pause itself: the
# test's own write and the program's wake-up, on a machine that may be busy.
TIME_SLACK = 0.010
# The saved layout: time (11), a space, '+' or ' ', offset (8), two spaces, hex (49), text.
ROW = re.compile(r"^ *(\d+\.\d{4}) ([ +])([0-9a-f]{8})  (.{49})(.*)$")


def find_window(program, title):
    def found():
        for i in range(program.app.get_child_count()):
            window = program.app.get_child_at_index(i)
            if window is not None and window.get_name() == title:
                return window
        return None
    return wait_for(f"the window {title!r} on the accessibility bus", found, 15)


def find_list(view):
    def search(node, depth=0):
        if node is None or depth > 6:
            return None
        if node.get_role() == Atspi.Role.LIST:
            return node
        for i in range(node.get_child_count()):
            found = search(node.get_child_at_index(i), depth + 1)
            if found:
                return found
        return None
    return wait_for("the view's list of rows", lambda: search(view), 10)


def row_names(rows):
    return [rows.get_child_at_index(i).get_name() for i in range(rows.get_child_count())]


def point_at(accessible):
    x, y, width, height = extents(accessible)
    xdotool("mousemove", str(x + width // 2), str(y + height // 2))


def use(accessible):
    """A click gives its window the keyboard, as a window manager's click to focus does."""
    x, y, width, height = extents(accessible)
    # Not --sync: it waits for a motion, and there is none when the pointer is already there.
    xdotool("mousemove", str(x + width // 2), str(y + height // 2))
    xdotool("click", "1")


def use_dialog(program):
    use(program.control("status"))


def clipboard():
    done = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, timeout=10)
    return done.stdout.decode(errors="replace") if done.returncode == 0 else ""


def save_view(program, rows, path):
    """Ctrl+S in the view, the path typed into the save dialog, Enter: the file it wrote."""
    if os.path.exists(path):
        os.unlink(path)
    use(rows)
    keys("ctrl+s")
    dialog = find_window(program, SAVE_TITLE)
    point_at(dialog)
    time.sleep(0.3)  # the dialog's name field takes the keyboard once it is shown
    keys("ctrl+a")
    xdotool("type", "--delay", "10", path)
    keys("Return")
    wait_for(f"{path} written", lambda: os.path.exists(path), 15)
    with open(path) as file:
        return file.read()


def parsed(text):
    """The rows of bytes in a saved view: (time, continued, offset, bytes, text)."""
    rows = []
    for line in text.splitlines():
        match = ROW.match(line)
        if match and not match.group(4).startswith("!!"):
            data = bytes.fromhex(match.group(4))
            rows.append((float(match.group(1)), match.group(2) == "+", int(match.group(3), 16), data, match.group(5)))
    return rows


def shown_text(data):
    return "".join(chr(b) if 0x20 <= b < 0x7F else "." for b in data)


def check_frames(context, program, rows, shot):
    """Three frames with pauses between them, the second longer than a row, the third every byte value."""
    frames = [bytes([0x01, 0x02, 0x03]), b"Modbus frame of 20 b", bytes(range(256))]
    sent = []
    for i, frame in enumerate(frames):
        if i:
            time.sleep(0.25 if i == 1 else 0.4)
        context.line.send(frame)
        sent.append(time.monotonic())
    wait_for_status(program, "InChar = ff")
    wanted_rows = 1 + 1 + 2 + 16  # the Start heading, then the frames' rows
    wait_for(f"{wanted_rows} rows in the view", lambda: rows.get_child_count() >= wanted_rows, 10)
    names = row_names(rows)
    print("view: rows read over the accessibility bus:\n  " + "\n  ".join(names[:5]))
    expect(names[0].split(", ", 1)[1].startswith(f"Start: COM1 = {context.line.slave_path}, "),
           f"the first row is no Start heading naming {context.line.slave_path}: {names[0]!r}")
    expect(", 9600 baud" in names[0], f"the heading does not say the rate: {names[0]!r}")
    expect(names[1].endswith("offset 0, hex 01 02 03, text ..."), f"the first frame reads {names[1]!r}")
    expect(names[3].endswith(", continued, offset 13, hex 32 30 20 62, text 20 b"),
           f"the second frame's continuation reads {names[3]!r}")

    screenshot(shot, "view")
    use(rows)
    keys("ctrl+a", "ctrl+c")
    copied = wait_for("the rows on the clipboard", clipboard, 10)
    saved = save_view(program, rows, os.path.join(context.scratch, "frames.txt"))
    expect(saved.splitlines()[1:] == copied.splitlines(),
           f"Ctrl+S wrote other rows than Ctrl+C copied:\n{saved}\n---\n{copied}")
    expect(saved.splitlines()[0].split() == ["time", "s", "offset", "hex", "text"],
           f"the saved view has no heading line: {saved.splitlines()[0]!r}")
    got = parsed(copied)
    expect([row[3] for row in got] ==
           [frames[0], frames[1][:16], frames[1][16:]] + [frames[2][i:i + 16] for i in range(0, 256, 16)],
           "the rows' bytes are not the frames fed:\n" + copied)
    expect([continued for _, continued, _, _, _ in got] == [False, False, True] + [False] + [True] * 15,
           "continuation rows are not marked:\n" + copied)
    expect([offset for _, _, offset, _, _ in got] == [0, 3, 19] + [23 + 16 * i for i in range(16)],
           "the offsets are not those of the reception:\n" + copied)
    for _, _, _, data, text in got:
        expect(text == shown_text(data), f"the text column {text!r} is not that of {data.hex(' ')}")
    # Times differ as the pauses did; the rows of one frame share its time.
    first_of = [got[0][0], got[1][0], got[3][0]]
    for i in (1, 2):
        shown, fed = first_of[i] - first_of[i - 1], sent[i] - sent[i - 1]
        expect(abs(shown - fed) <= TIME_SLACK,
               f"frame {i + 1} came {fed * 1000:.1f} ms after frame {i}, the view says {shown * 1000:.1f} ms")
    expect(got[2][0] == got[1][0], "a frame's continuation row has another time than its first row")
    print(f"view: pauses fed {', '.join(f'{(b - a) * 1000:.1f}' for a, b in zip(sent, sent[1:]))} ms, "
          f"shown {', '.join(f'{(b - a) * 1000:.1f}' for a, b in zip(first_of, first_of[1:]))} ms")


def check_scrolled_up(context, program, rows):
    """Scrolled up, the view stays and counts what came; End follows the newest row again."""
    state = find_state(program)
    use(rows)
    keys("Home")
    count = rows.get_child_count()
    context.line.send(b"late")
    wait_for("the frame in the view", lambda: rows.get_child_count() == count + 1, 10)
    wait_for(f"the view counting a row that came ({state.get_name()!r})",
             lambda: "1 row came since; End shows the newest" in state.get_name(), 10)
    keys("End")
    wait_for(f"the view following again ({state.get_name()!r})", lambda: "came since" not in state.get_name(), 10)


def check_flood(context, program, rows, capture, megabytes):
    """A flood of some MiB: what the view still holds is the capture file's tail, byte for byte."""
    block = bytes((i * 7 + i // 256) & 0xFF for i in range(65536))
    for _ in range(megabytes * 16):
        context.line.send(block)
    fed = megabytes * 1024 * 1024 + 3 + 20 + 256 + 4

    def captured():
        return os.path.exists(capture) and os.path.getsize(capture) >= fed
    wait_for(f"{fed} bytes in the capture file", captured, 60)
    saved = save_view(program, rows, os.path.join(context.scratch, "flood.txt"))
    held = b"".join(data for _, _, _, data, _ in parsed(saved))
    with open(capture, "rb") as file:
        kept = file.read()
    expect(len(held) >= 1_000_000, f"the view holds {len(held)} bytes, fewer than 1,000,000")
    expect(kept.endswith(held), "the bytes the view holds are not the capture's last bytes")
    gone = len(kept) - len(held)
    state = find_state(program)
    wanted = f"{gone:,} older bytes no longer held"
    wait_for(f"the view saying {wanted!r} (it says {state.get_name()!r})", lambda: wanted in state.get_name(), 10)
    # Followed to the end before the flood, it still is: the rows dropped for room, the current
    # row among them, move nothing.
    expect("came since" not in state.get_name(), f"the view left the end in the flood: {state.get_name()!r}")
    newest, shown = extents(rows.get_child_at_index(rows.get_child_count() - 1)), extents(rows)
    expect(shown[1] <= newest[1] and newest[1] + newest[3] <= shown[1] + shown[3],
           f"the newest row {newest} is not in the list's area {shown}")
    print(f"view: flood of {fed} bytes: the view holds the last {len(held)}, {gone} no longer")


def find_state(program):
    view = find_window(program, VIEW_TITLE)
    labels = [view.get_child_at_index(i) for i in range(view.get_child_count())]
    labels = [label for label in labels if label is not None and label.get_role() == Atspi.Role.LABEL]
    expect(labels, "the view shows no state line")
    return max(labels, key=lambda label: extents(label)[1])


def check_disconnect(context, program, rows):
    """The far end goes: the dialog and the view say so, the view in its place after the bytes."""
    os.close(context.line.master)
    context.line.master = None
    wait_for_status(program, "Com Port Disconnected")
    wait_for("the disconnect in the view", lambda: row_names(rows)[-1].endswith("Com Port Disconnected"), 10)
    use_dialog(program)
    stop_by_keys(program)
    wait_for("the Stop in the view", lambda: row_names(rows)[-1].endswith(", Stop"), 10)
    names = row_names(rows)
    expect("hex" in names[-3], f"the row before the disconnect is not the last bytes: {names[-3]!r}")


def check_clear(program, rows):
    use(rows)
    keys("ctrl+l")
    wait_for("an empty view after Ctrl+L", lambda: rows.get_child_count() == 0, 10)
    state = find_state(program)
    wait_for(f"the state line of an empty view ({state.get_name()!r})",
             lambda: state.get_name().startswith("0 bytes in 0 rows"), 10)


class Context:
    def __init__(self, line, scratch):
        self.line = line
        self.scratch = scratch


def drive(arguments, processes):
    os.environ["DISPLAY"] = start_xvfb(processes)
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(processes)
    line = Line()
    scratch = tempfile.mkdtemp(prefix="tellvane-view-")
    os.makedirs(arguments.shots, exist_ok=True)
    try:
        environment = x11_environment(port_directory(os.path.join(scratch, "ports"), line))
        capture = os.path.join(scratch, "line.bin")
        process = processes.add("tellvane", subprocess.Popen(
            [arguments.binary, "--view", f"--capture={capture}"], env=environment,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT))
        program = window_of(process)
        view = find_window(program, VIEW_TITLE)
        rows = find_list(view)
        dialog_box, view_box = extents(program.window), extents(view)
        expect(view_box[1] >= dialog_box[1] + dialog_box[3] or view_box[1] + view_box[3] <= dialog_box[1] or
               view_box[0] >= dialog_box[0] + dialog_box[2] or view_box[0] + view_box[2] <= dialog_box[0],
               f"the view {view_box} covers the dialog {dialog_box}")
        start_by_keys(program)
        context = Context(line, scratch)
        check_frames(context, program, rows, os.path.join(arguments.shots, "line-view.png"))
        check_scrolled_up(context, program, rows)
        check_flood(context, program, rows, capture, arguments.flood_mib)
        check_disconnect(context, program, rows)
        check_clear(program, rows)
        # The dialog is as it always is: after Stop the focus is on Start, Shift+Tab reaches OK.
        use_dialog(program)
        keys("shift+Tab", "Return")
        status = wait_for_exit(process, 15)
        expect(status == 0, f"the program exited with status {status}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
        if line.master is not None:
            os.close(line.master)


def main():
    arguments = script_arguments(__doc__, 150, more=(("--flood-mib", int, 3),))
    return run_bounded("view", arguments.limit, ("Xvfb", "dbus-daemon", "xdotool", "xclip"),
                       lambda processes: drive(arguments, processes))


if __name__ == "__main__":
    sys.exit(main())
