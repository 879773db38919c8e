#!/usr/bin/python3
"""The line view (--view) of the built binary under a desktop's large font and dark palette.

Set as a desktop sets them for a Qt 6 program on Debian 12, one run each in Xvfb: no desktop
settings (the standard look, the measure for the others); qt6ct, the Qt settings tool of desktops
without Qt's own, with a general font of 16 pt and its "darker" colour scheme; and GNOME's way,
GTK's settings file with a 16 pt font and the dark theme preferred, which Qt 6 reads on GNOME
through its GTK platform theme. In each run a frame of 32 printable bytes is fed and its second
row selected, and a screenshot is measured: the rows grow with the desktop's font as the dialog
does, a full row's text ends inside the window with room to spare, and the rows are drawn in the
palette's text on its base, the selected row in its highlight.
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (  # noqa: E402
    Atspi, Line, distance, dominant, expect, extents, pixel, port_directory, x11_environment, run_bounded,
    screen_pixels, screenshot, script_arguments, start_session_bus, start_xvfb, wait_for, wait_for_exit,
    wait_for_status)
from run_invocations import keys, start_by_keys, stop_by_keys, window_of  # noqa: E402
from run_view import VIEW_TITLE, find_list, find_window, row_names, use  # noqa: E402

SCREEN = (1920, 1080)
FRAME = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef"
QT6CT_SCHEME = "/usr/share/qt6ct/colors/darker.conf"
# A font of 16 pt, as Qt writes one (family, size, and Qt 6's fields after them).
QT6CT_CONF = f"""[Appearance]
color_scheme_path={QT6CT_SCHEME}
custom_palette=true
style=Fusion

[Fonts]
fixed="DejaVu Sans Mono,16,-1,5,400,0,0,0,0,0,0,0,0,0,0,1"
general="DejaVu Sans,16,-1,5,400,0,0,0,0,0,0,0,0,0,0,1"
"""
GTK_SETTINGS = """[Settings]
gtk-font-name=DejaVu Sans 16
gtk-application-prefer-dark-theme=1
"""
# Qt's roles in a qt6ct colour scheme's list, in their order.
ROLES = ("WindowText", "Button", "Light", "Midlight", "Dark", "Mid", "Text", "BrightText", "ButtonText", "Base",
         "Window", "Shadow", "Highlight", "HighlightedText")


def scheme_colours(path):
    """The active colours of a qt6ct colour scheme, by role name."""
    with open(path) as file:
        for line in file:
            if line.startswith("active_colors="):
                values = [value.strip() for value in line.split("=", 1)[1].split(",")]
                # #aarrggbb
                return {role: tuple(int(value[i:i + 2], 16) for i in (3, 5, 7)) for role, value in zip(ROLES, values)}
    raise AssertionError(f"{path} has no active colours")


# name, environment, files in the configuration folder, the palette it must show (None: any dark one)
CASES = (
    ("standard", {}, {}, "light"),
    ("qt6ct", {"QT_QPA_PLATFORMTHEME": "qt6ct"}, {"qt6ct/qt6ct.conf": QT6CT_CONF}, QT6CT_SCHEME),
    ("GNOME", {"XDG_CURRENT_DESKTOP": "GNOME"}, {"gtk-3.0/settings.ini": GTK_SETTINGS}, "dark"),
)
# The desktop's font of 16 pt against Qt's standard 9 pt: what both windows must grow by at least.
GROWTH = 1.5


def luminance(colour):
    return (0.2126 * colour[0] + 0.7152 * colour[1] + 0.0722 * colour[2]) / 255


def farthest(screen, box, colour):
    """The pixel in box least like colour: a glyph's core, in the text's own colour."""
    x0, y0, x1, y1 = box
    return max((pixel(screen, x, y) for y in range(y0, y1) for x in range(x0, x1)),
               key=lambda found: distance(found, colour))


def band_height(screen, x, y, colour):
    """How many pixels the run of colour through (x, y) spans, up and down."""
    top = bottom = y
    while top > 0 and distance(pixel(screen, x, top - 1), colour) <= 2:
        top -= 1
    while bottom + 1 < len(screen) and distance(pixel(screen, x, bottom + 1), colour) <= 2:
        bottom += 1
    return bottom - top + 1


def ink_right(screen, box, base):
    """The rightmost x in box with a pixel clearly unlike base, or None."""
    x0, y0, x1, y1 = box
    for x in range(x1 - 1, x0 - 1, -1):
        if any(distance(pixel(screen, x, y), base) > 80 for y in range(y0, y1)):
            return x
    return None


def horizontal_scroll_bar_shown(rows):
    def search(node, depth=0):
        if node is None or depth > 3:
            return False
        if node.get_role() == Atspi.Role.SCROLL_BAR and node.get_state_set().contains(Atspi.StateType.SHOWING):
            box = extents(node)
            if box[2] > box[3]:
                return True
        return any(search(node.get_child_at_index(i), depth + 1) for i in range(node.get_child_count()))
    return search(rows.get_parent())


def measure(arguments, processes, name, settings, files):
    """One run under the settings: what the screenshot and the accessibility bus show."""
    config = tempfile.mkdtemp(prefix="tellvane-view-desktop-")
    line = Line()
    try:
        ports = port_directory(os.path.join(config, "ports"), line)
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(config, path)), exist_ok=True)
            with open(os.path.join(config, path), "w") as file:
                file.write(text)
        environment = x11_environment(ports, XDG_CONFIG_HOME=config)
        for setting in ("QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE", "QT_FONT_DPI", "QT_SCALE_FACTOR",
                        "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "GTK_THEME"):
            environment.pop(setting, None)  # the desktop's look is what each case sets, and nothing else
        environment.update(settings)
        mark = processes.mark()
        process = processes.add("tellvane", subprocess.Popen(
            [arguments.binary, "--view"], env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT))
        program = window_of(process)
        view = find_window(program, VIEW_TITLE)
        rows = find_list(view)
        start_by_keys(program)
        line.send(FRAME)
        wait_for_status(program, "InChar = 66")
        wait_for("the frame's two rows", lambda: rows.get_child_count() >= 3, 10)
        full, second = rows.get_child_at_index(1), rows.get_child_at_index(2)
        use(second)
        wait_for("the second row selected", lambda: second.get_state_set().contains(Atspi.StateType.SELECTED), 10)
        shot = os.path.join(arguments.shots, f"view-desktop-{name}.png")
        screenshot(shot, "view-desktop")
        screen = screen_pixels()

        list_x, list_y, list_w, list_h = extents(rows)
        row_x, row_y, row_w, row_h = extents(full)
        inside_right = list_x + list_w - 3  # inside the list's frame
        base = dominant(screen, (list_x + 4, list_y + list_h - 12, inside_right, list_y + list_h - 4))
        full_band = (row_x, row_y, inside_right, row_y + row_h)
        sel_x, sel_y, _, sel_h = extents(second)
        highlight = dominant(screen, (inside_right - 40, sel_y + 1, inside_right, sel_y + sel_h - 1))
        found = {
            "row height": row_h,
            "selected band": band_height(screen, inside_right - 2, sel_y + sel_h // 2, highlight),
            "dialog": extents(program.window)[2:],
            "dialog colour": pixel(screen, extents(program.window)[0] + 4, extents(program.window)[1] + 4),
            "view": extents(view),
            "base": base,
            "text": farthest(screen, full_band, base),
            "highlight": highlight,
            "highlighted text": farthest(screen, (sel_x, sel_y, inside_right, sel_y + sel_h), highlight),
            "ink right": ink_right(screen, full_band, base),
            "inside right": inside_right,
            "scroll bar": horizontal_scroll_bar_shown(rows),
            "names": row_names(rows)[1:3],
        }
        use(program.control("status"))  # the keyboard back to the dialog, where the focus is on Stop
        stop_by_keys(program)
        keys("Escape")
        status = wait_for_exit(process)
        processes.end_since(mark)
        expect(status == 0, f"{name}: the program exited with status {status}")
        print(f"view-desktop: {name}: row {row_h} px high (selected band {found['selected band']} px), "
              f"dialog {found['dialog'][0]}x{found['dialog'][1]}, view {found['view'][2]}x{found['view'][3]}, "
              f"base {found['base']}, text {found['text']}, highlight {found['highlight']}, "
              f"highlighted text {found['highlighted text']}, text ends {inside_right - found['ink right']} px "
              f"inside the list")
        return found
    finally:
        shutil.rmtree(config, ignore_errors=True)
        os.close(line.master)


def check_fits(name, found):
    """A full row's text ends inside the list, no scroll bar under it, the window on the screen."""
    expect(found["ink right"] is not None, f"{name}: the full row shows no text")
    room = found["inside right"] - found["ink right"]
    expect(room >= found["row height"] // 2,
           f"{name}: the full row's text runs to the list's right edge ({room} px left): cut off")
    expect(not found["scroll bar"], f"{name}: the list needs a horizontal scroll bar: a full row does not fit")
    x, y, width, height = found["view"]
    expect(x >= 0 and x + width <= SCREEN[0] and y >= 0 and y + height <= SCREEN[1],
           f"{name}: the view {found['view']} does not fit on a {SCREEN[0]}x{SCREEN[1]} screen")
    expect(abs(found["selected band"] - found["row height"]) <= 1,
           f"{name}: the selected row is drawn {found['selected band']} px high, its row is {found['row height']}")


def check_palette(name, found, wanted):
    base, text, highlight, on_highlight = found["base"], found["text"], found["highlight"], found["highlighted text"]
    if wanted == "light":
        expect(luminance(base) > 0.8 and luminance(text) < 0.3,
               f"{name}: the rows are not dark text {text} on a light base {base}")
    elif wanted == "dark":
        expect(luminance(base) < 0.3 and luminance(text) > 0.7,
               f"{name}: the rows are not light text {text} on a dark base {base}")
        expect(luminance(found["dialog colour"]) < 0.3, f"{name}: the dialog is not dark: {found['dialog colour']}")
    else:
        colours = scheme_colours(wanted)
        for role, shown in (("Base", base), ("Text", text), ("Highlight", highlight),
                            ("HighlightedText", on_highlight)):
            expect(distance(shown, colours[role]) <= 8,
                   f"{name}: the view's {role} is {shown}, the desktop's palette has {colours[role]}")
        expect(distance(found["dialog colour"], colours["Window"]) <= 8,
               f"{name}: the dialog's colour is {found['dialog colour']}, the palette's window {colours['Window']}")
    expect(distance(highlight, base) > 40, f"{name}: the selected row {highlight} does not stand out of {base}")
    expect(distance(on_highlight, highlight) > 100,
           f"{name}: the selected row's text {on_highlight} is not readable on {highlight}")


def drive(arguments, processes):
    os.environ["DISPLAY"] = start_xvfb(processes, size=SCREEN)
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(processes)
    os.makedirs(arguments.shots, exist_ok=True)
    standard = None
    for name, settings, files, palette in CASES:
        found = measure(arguments, processes, name, settings, files)
        wanted = "hex 41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50, text ABCDEFGHIJKLMNOP"
        expect(found["names"][0].endswith(wanted), f"{name}: the frame's first row reads {found['names'][0]!r}")
        check_fits(name, found)
        check_palette(name, found, palette)
        if standard is None:
            standard = found
            continue
        for what, grown, before in (("rows", found["row height"], standard["row height"]),
                                    ("dialog", found["dialog"][0], standard["dialog"][0])):
            expect(grown >= GROWTH * before,
                   f"{name}: the {what} did not follow the desktop's 16 pt font: {grown} px against {before} px")


def main():
    arguments = script_arguments(__doc__)
    missing = [path for path in ("/usr/lib/x86_64-linux-gnu/qt6/plugins/platformthemes/libqt6ct.so",
                                 "/usr/lib/x86_64-linux-gnu/qt6/plugins/platformthemes/libqgtk3.so", QT6CT_SCHEME)
               if not os.path.exists(path)]
    if missing:
        print(f"view-desktop: {', '.join(missing)} missing; run scripts/install-deps.sh test", file=sys.stderr)
        return 1
    return run_bounded("view-desktop", arguments.limit, ("Xvfb", "dbus-daemon", "xdotool", "import"),
                       lambda processes: drive(arguments, processes))


if __name__ == "__main__":
    sys.exit(main())
