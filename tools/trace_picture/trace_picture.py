#!/usr/bin/python3
"""Draws one reception from a Tellvane trace (tellvane --trace=FILE) as an SVG picture.

Three lanes side by side: the user interface thread, the receiver thread and the device (its
driver side); time goes down, one row per line of the trace. Messages and signals that cross
from one lane to another are arrows: a text sent to the status line, the posted end message,
SetEvent waking the receiver's wait, the device ending a wait. Standard library only.

usage: trace_picture.py TRACE SVG
"""

import re
import sys
from xml.sax.saxutils import escape

LANES = [("ui", "UI thread"), ("receiver", "receiver thread"), ("device", "device (driver side)")]
AXES = {"ui": 120, "receiver": 480, "device": 840}  # where each lane's line runs
WIDTH = 1200
ROW = 19
TOP = 78
LABEL_CHARS = 44

LINE = re.compile(r"^\s*(\d+)  (\S+)\s+(.*)$")


class Row:
    def __init__(self, time_us, thread, call):
        self.time_us = time_us
        self.thread = thread
        self.call = call
        self.lane = "device" if call.startswith("[device]") else thread
        self.target = None  # the lane an arrow points to, if the step crosses to another


def read_trace(path):
    rows = []
    with open(path, encoding="utf-8", errors="replace") as trace:
        for text in trace:
            match = LINE.match(text.rstrip("\n"))
            if not match:
                continue  # headings and the closing count
            rows.append(Row(int(match.group(1)), match.group(2), match.group(3)))
    lanes = {key for key, _ in LANES}
    return [row for row in rows if row.lane in lanes]


def mark_crossings(rows):
    for row in rows:
        call = row.call
        if row.lane == "receiver" and call.startswith(("SendMessage(", "PostMessage(")):
            row.target = "ui"
        elif row.lane == "ui" and call.startswith(("SetEvent(", "CWinThread::ResumeThread(")):
            row.target = "receiver"
        elif row.lane == "receiver" and call.startswith("WaitCommEvent(") and "ERROR_IO_PENDING" in call:
            row.target = "device"
        elif row.lane == "device" and call.startswith("[device] wait") and "mask EV_RXCHAR" in call:
            row.target = "receiver"


MESSAGE = re.compile(r'^(SendMessage|PostMessage)\((\S+), (\S+), (".*"|\S+, \S+)\) -> (.*)$')


def short_label(call):
    """The call with long arguments elided; the result kept, after an arrow."""
    call = call.replace("[device] ", "")
    message = MESSAGE.match(call)
    if message:
        kind, window, name, args, _ = message.groups()
        text = " " + args if args.startswith('"') else ""
        return f"{kind} {name}{text} to {window}"
    head, arrow, result = call.partition(" -> ")
    if len(head) > LABEL_CHARS and "(" in head:
        name, _, args = head.partition("(")
        first = args.split(",")[0]
        head = name + "(" + first + ", \u2026)" if len(name) + len(first) < LABEL_CHARS else name + "(\u2026)"
    label = head + (" \u2192 " + result if arrow else "")
    if len(label) > LABEL_CHARS + 24:
        label = label[: LABEL_CHARS + 23] + "\u2026"
    return label


def lane_centre(key):
    return AXES[key]


def draw(rows):
    height = TOP + ROW * len(rows) + 30
    keys = [key for key, _ in LANES]
    out = [
        '<?xml version="1.0" encoding="UTF-8"?>',
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{height}" '
        f'viewBox="0 0 {WIDTH} {height}" font-family="DejaVu Sans Mono, monospace" font-size="11">',
        "<title>How a byte travels: one reception traced (Start, two bytes, Stop, OK)</title>",
        '<defs><marker id="arrow" viewBox="0 0 10 10" refX="9" refY="5" markerWidth="7" markerHeight="7" '
        'orient="auto-start-reverse"><path d="M0,0 L10,5 L0,10 z" fill="#444"/></marker></defs>',
        f'<rect x="0" y="0" width="{WIDTH}" height="{height}" fill="white"/>',
        '<text x="8" y="22" font-size="14" font-weight="bold">How a byte travels</text>',
        f'<text x="8" y="{TOP - 24}" fill="#666">time (\u00b5s)</text>',
    ]
    for index, (key, title) in enumerate(LANES):
        left = lane_centre(key) - 30
        right = lane_centre(keys[index + 1]) - 30 if index + 1 < len(keys) else WIDTH
        shade = "#f4f7fb" if index % 2 == 0 else "#fbf8f2"
        out.append(f'<rect x="{left}" y="{TOP - 40}" width="{right - left}" height="{height - TOP + 40}" fill="{shade}"/>')
        out.append(
            f'<text x="{lane_centre(key) - 8}" y="{TOP - 24}" font-size="13" font-weight="bold">{escape(title)}</text>'
        )
        out.append(
            f'<line x1="{lane_centre(key)}" y1="{TOP - 12}" x2="{lane_centre(key)}" y2="{height - 12}" '
            'stroke="#bbb" stroke-dasharray="3,3"/>'
        )
    for number, row in enumerate(rows):
        y = TOP + number * ROW
        x = lane_centre(row.lane)
        outcome = row.call.partition(" -> ")[2]
        failed = outcome.startswith(("FALSE", "INVALID_HANDLE_VALUE", "NULL", "WAIT_FAILED")) or "ERROR_" in outcome
        colour = "#b35900" if failed else "#1f4e8c"
        out.append(f'<text x="8" y="{y + 4}" fill="#666">{row.time_us}</text>')
        out.append(f'<circle cx="{x}" cy="{y}" r="3" fill="{colour}"/>')
        label = escape(short_label(row.call))
        rightward = row.target is not None and lane_centre(row.target) > x
        if row.target:
            target = lane_centre(row.target)
            end = target - 6 if rightward else target + 6
            out.append(
                f'<line x1="{x}" y1="{y}" x2="{end}" y2="{y}" stroke="#444" stroke-width="1.2" '
                'marker-end="url(#arrow)"/>'
            )
        # Right of the dot; above the arrow when one leaves to the right.
        label_y = y - 4 if rightward else y + 4
        out.append(f'<text x="{x + 8}" y="{label_y}" fill="{colour}">{label}</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: trace_picture.py TRACE SVG\n")
        return 2
    try:
        rows = read_trace(argv[1])
    except OSError as error:
        sys.stderr.write(f"trace_picture.py: cannot read the trace {argv[1]}: {error.strerror}\n")
        return 1
    if not rows:
        sys.stderr.write(f"trace_picture.py: {argv[1]} holds no trace lines (was it written by tellvane --trace?)\n")
        return 1
    mark_crossings(rows)
    try:
        with open(argv[2], "w", encoding="utf-8") as picture:
            picture.write(draw(rows))
    except OSError as error:
        sys.stderr.write(f"trace_picture.py: cannot write {argv[2]}: {error.strerror}\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
