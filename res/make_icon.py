#!/usr/bin/env python3
"""Draws the program icon: the one source of every image of it.

Writes Tellvane.ico for the dialog (committed, compiled into the program) and,
with --hicolor, the desktop's icon theme images: PNGs at 16 to 256 pixels and
a scalable SVG, all from the same two drawings below.

The picture: the face of a 9-pin D-sub serial connector with a green arrow
running down into it and a column of bits beside the arrow, i.e. "serial
port, receiving". Two images, 32x32 and 16x16, each 16 colours (4 bits per
pixel) with the standard 16-colour palette and an AND mask for the
transparent background, so that old and new icon readers take it alike.

Run it after changing the drawing:  python3 res/make_icon.py [out.ico]
The build runs it with --hicolor DIR, and a test with --check res/Tellvane.ico.
Standard library only.
"""
import argparse
import struct
import sys
import zlib
from pathlib import Path

# The standard 16-colour palette, as (red, green, blue).
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, GREEN, OLIVE, NAVY, TEAL, SILVER, GRAY, LIME, YELLOW, WHITE = 0, 2, 3, 4, 6, 7, 8, 10, 11, 15
CLEAR = None  # transparent: drawn as index 0 with the AND bit set


class Canvas:
    def __init__(self, size):
        self.size = size
        self.pixels = [[CLEAR] * size for _ in range(size)]

    def put(self, x, y, colour):
        if 0 <= x < self.size and 0 <= y < self.size:
            self.pixels[y][x] = colour

    def rect(self, x0, y0, x1, y1, colour):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.put(x, y, colour)

    def d_shell(self, top, bottom, top_left, top_right, slant, fill, edge):
        """The connector's D: a trapezoid narrowing by `slant` pixels per side
        from the top row to the bottom row, with rounded corners."""
        rows = bottom - top
        for y in range(top, bottom + 1):
            inset = round(slant * (y - top) / rows)
            left, right = top_left + inset, top_right - inset
            corner = 1 if y in (top, bottom) else 0
            for x in range(left + corner, right - corner + 1):
                on_edge = y in (top, bottom) or x in (left, right)
                self.put(x, y, edge if on_edge else fill)

    def arrow_down(self, cx, top, shaft_bottom, tip, half_width, colour, edge):
        """A downward arrow: a shaft 3 (or 1) pixels wide and a triangular head."""
        shaft = 1 if half_width >= 3 else 0
        for y in range(top, shaft_bottom + 1):
            for x in range(cx - shaft, cx + shaft + 1):
                self.put(x, y, colour)
            self.put(cx - shaft - 1, y, edge)
            self.put(cx + shaft + 1, y, edge)
        self.rect(cx - shaft - 1, top - 1, cx + shaft + 1, top - 1, edge)
        for i, y in enumerate(range(shaft_bottom + 1, tip + 1)):
            span = half_width - i * half_width // max(1, tip - shaft_bottom)
            for x in range(cx - span, cx + span + 1):
                self.put(x, y, colour)
            self.put(cx - span - 1, y, edge)
            self.put(cx + span + 1, y, edge)
        self.put(cx, tip + 1, edge)


def draw_32():
    c = Canvas(32)
    # Bits streaming in: a column of ones (tall) and zeros (dots) either side.
    for i, bit in enumerate("1011"):
        y = 1 + i * 4
        if bit == "1":
            c.rect(8, y, 9, y + 2, TEAL)
        else:
            c.rect(8, y + 1, 9, y + 2, NAVY)
    for i, bit in enumerate("0110"):
        y = 1 + i * 4
        if bit == "1":
            c.rect(22, y, 23, y + 2, TEAL)
        else:
            c.rect(22, y + 1, 23, y + 2, NAVY)
    # The connector: metal shell, dark insert, two rows of pins (5 over 4).
    c.d_shell(16, 30, 1, 30, 4, SILVER, BLACK)
    c.d_shell(18, 28, 4, 27, 3, GRAY, BLACK)
    for i in range(5):
        c.rect(7 + i * 4, 21, 8 + i * 4, 22, YELLOW)
        c.put(8 + i * 4, 22, OLIVE)
    for i in range(4):
        c.rect(9 + i * 4, 25, 10 + i * 4, 26, YELLOW)
        c.put(10 + i * 4, 26, OLIVE)
    # The incoming arrow, over the shell's top edge.
    c.arrow_down(15, 1, 9, 15, 5, LIME, GREEN)
    c.arrow_down(16, 1, 9, 15, 5, LIME, GREEN)
    # The two columns above keep the arrow symmetric about the middle line.
    return c


# At 16 pixels the shapes above do not scale down cleanly, so the small image
# is placed by hand. It is 15 pixels wide so that 5 and 4 pins centre.
SMALL = [
    ".T....gLg....N..",
    ".T....gLg....T..",
    ".N....gLg....T..",
    "......gLg.......",
    "...gLLLLLLLg....",
    "....gLLLLLg.....",
    ".....gLLLg......",
    ".......g........",
    "KSSSSSSSSSSSSSK.",
    "KSKKKKKKKKKKKSK.",
    "KSKYGYGYGYGYKSK.",
    ".KSKGGGGGGGKSK..",
    ".KSKYGYGYGYKSK..",
    "..KSKKKKKKKSK...",
    "..KSSSSSSSSSK...",
    "...KKKKKKKKK....",
]
SMALL_COLOURS = {".": CLEAR, "K": BLACK, "S": SILVER, "G": GRAY, "Y": YELLOW,
                 "g": GREEN, "L": LIME, "T": TEAL, "N": NAVY}


def draw_16():
    c = Canvas(16)
    for y, row in enumerate(SMALL):
        assert len(row) == 16, f"row {y} of the small image is {len(row)} wide"
        for x, mark in enumerate(row):
            c.put(x, y, SMALL_COLOURS[mark])
    return c


def row_stride(width, bits):
    return (width * bits + 31) // 32 * 4


def bmp_image(canvas):
    """One icon image: BITMAPINFOHEADER (height doubled for the mask),
    palette, 4-bit colour rows and 1-bit AND rows, both bottom-up."""
    n = canvas.size
    xor_stride, and_stride = row_stride(n, 4), row_stride(n, 1)
    colour_rows, mask_rows = [], []
    for y in reversed(range(n)):
        row = canvas.pixels[y]
        packed = bytearray(xor_stride)
        mask = bytearray(and_stride)
        for x, colour in enumerate(row):
            index = 0 if colour is CLEAR else colour
            packed[x // 2] |= index << (4 if x % 2 == 0 else 0)
            if colour is CLEAR:
                mask[x // 8] |= 0x80 >> (x % 8)
        colour_rows.append(bytes(packed))
        mask_rows.append(bytes(mask))
    pixels = b"".join(colour_rows) + b"".join(mask_rows)
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 4, 0, len(pixels), 0, 0, 0, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    return header + palette + pixels


def ico_file(canvases):
    images = [bmp_image(c) for c in canvases]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for canvas, image in zip(canvases, images):
        size = canvas.size % 256  # 256 would be written as 0
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


# The desktop's icon theme wants these sizes; 16 is the hand-placed image, the
# others are the 32-pixel drawing, scaled by whole numbers where they can be.
THEME_SIZES = (16, 24, 32, 48, 64, 128, 256)
ICON_NAME = "tellvane"


def rgba(colour):
    if colour is CLEAR:
        return (0, 0, 0, 0)
    return PALETTE[colour] + (255,)


def scaled(canvas, size):
    """RGBA rows of `canvas` at `size` pixels: each target pixel is the
    coverage-weighted average of the source pixels under it, so whole-number
    scales stay crisp and others blend only at the edges."""
    n = canvas.size
    step = n / size
    rows = []
    for ty in range(size):
        row = []
        for tx in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            y0, y1 = ty * step, (ty + 1) * step
            x0, x1 = tx * step, (tx + 1) * step
            for sy in range(int(y0), min(n, int(-(-y1 // 1)))):
                wy = min(y1, sy + 1) - max(y0, sy)
                for sx in range(int(x0), min(n, int(-(-x1 // 1)))):
                    w = wy * (min(x1, sx + 1) - max(x0, sx))
                    r, g, b, a = rgba(canvas.pixels[sy][sx])
                    acc[0] += w * r * a
                    acc[1] += w * g * a
                    acc[2] += w * b * a
                    acc[3] += w * a
            area = step * step
            alpha = acc[3] / area
            if acc[3] == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(round(acc[i] / acc[3]) for i in range(3)) + (round(alpha),))
        rows.append(row)
    return rows


def png_file(rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    size = len(rows)
    raw = b"".join(b"\0" + bytes(v for pixel in row for v in pixel) for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def svg_file(canvas):
    """The 32-pixel drawing as squares on a 32-unit grid, one rectangle per run
    of a colour along a row."""
    n = canvas.size
    lines = [f'<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 {n} {n}" '
             'shape-rendering="crispEdges">', "<title>Tellvane</title>"]
    for y, row in enumerate(canvas.pixels):
        x = 0
        while x < n:
            colour = row[x]
            end = x
            while end < n and row[end] == colour:
                end += 1
            if colour is not CLEAR:
                r, g, b = PALETTE[colour]
                lines.append(f'<rect x="{x}" y="{y}" width="{end - x}" height="1" fill="#{r:02x}{g:02x}{b:02x}"/>')
            x = end
    lines.append("</svg>")
    return ("\n".join(lines) + "\n").encode()


def write_if_changed(target, data):
    """Leaves an unchanged file alone, so the build sees nothing new."""
    target.parent.mkdir(parents=True, exist_ok=True)
    if not target.exists() or target.read_bytes() != data:
        target.write_bytes(data)


def write_hicolor(root):
    large, small = draw_32(), draw_16()
    for size in THEME_SIZES:
        rows = scaled(small if size == 16 else large, size)
        write_if_changed(root / f"{size}x{size}" / "apps" / f"{ICON_NAME}.png", png_file(rows))
    write_if_changed(root / "scalable" / "apps" / f"{ICON_NAME}.svg", svg_file(large))


def main():
    parser = argparse.ArgumentParser(description="Draws the program icon.")
    parser.add_argument("ico", nargs="?", type=Path, default=Path(__file__).with_name("Tellvane.ico"),
                        help="where to write the .ico (default: Tellvane.ico beside this script)")
    parser.add_argument("--check", action="store_true",
                        help="write nothing; fail unless the .ico holds what the drawings give")
    parser.add_argument("--hicolor", type=Path, metavar="DIR",
                        help="write the icon theme images under DIR instead of the .ico")
    args = parser.parse_args()
    if args.hicolor:
        write_hicolor(args.hicolor)
        return 0
    data = ico_file([draw_32(), draw_16()])
    if args.check:
        if not args.ico.exists() or args.ico.read_bytes() != data:
            print(f"{args.ico} is not what make_icon.py draws: run python3 res/make_icon.py and commit it",
                  file=sys.stderr)
            return 1
        return 0
    write_if_changed(args.ico, data)
    print(f"{args.ico}: {len(data)} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
