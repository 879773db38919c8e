#!/usr/bin/python3
"""Draws the README's picture from a fresh trace and checks it: well-formed SVG, the three lanes,
and the steps of the reception on them.

usage: picture_check.py TRACE_PICTURE_SCRIPT TRACE SVG
"""

import subprocess
import sys
import xml.etree.ElementTree as ElementTree

SVG = "{http://www.w3.org/2000/svg}"
LANES = ["UI thread", "receiver thread", "device (driver side)"]
# Texts that must appear, in this order, down the picture.
STEPS = [
    "CreateFileA(",
    "AfxBeginThread(",
    '"Start worker Thread"',
    "ERROR_IO_PENDING (997)",
    "input queued 1: 41",
    "mask EV_RXCHAR",
    "read 1: 41",
    '"InChar = 41"',
    "read 1: 42",
    '"InChar = 42"',
    "SetEvent(",
    "ERROR_IO_INCOMPLETE (996)",
    "WM_RECEIVER_ENDED",
    "code 0",
    "EndDialog(IDOK)",
]


def fail(message):
    sys.stderr.write(f"picture_check.py: {message}\n")
    sys.exit(1)


def main(script, trace, svg):
    drawn = subprocess.run([sys.executable, script, trace, svg], capture_output=True, text=True)
    if drawn.returncode != 0:
        fail(f"{script} failed ({drawn.returncode}): {drawn.stderr.strip()}")
    try:
        root = ElementTree.parse(svg).getroot()
    except ElementTree.ParseError as error:
        fail(f"{svg} is not well-formed XML: {error}")
    if root.tag != SVG + "svg":
        fail(f"{svg}: the root element is {root.tag}, not an SVG picture")
    texts = ["".join(element.itertext()) for element in root.iter(SVG + "text")]
    for lane in LANES:
        if lane not in texts:
            fail(f"{svg} has no lane headed '{lane}'")
    at = 0
    for step in STEPS:
        while at < len(texts) and step not in texts[at]:
            at += 1
        if at == len(texts):
            fail(f"{svg} does not show '{step}' after the steps before it")
        at += 1
    if not any(element.get("marker-end") for element in root.iter(SVG + "line")):
        fail(f"{svg} draws no arrow between the lanes")
    print(f"{svg}: well-formed, {len(texts)} texts, every step of the reception in order")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.stderr.write(__doc__)
        sys.exit(2)
    main(*sys.argv[1:])
