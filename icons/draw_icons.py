#!/usr/bin/env python3
"""Draws every icon of the program from one drawing: a speech bubble holding three lines of text.

The drawing lives on a 44 x 44 grid (the status-bar image's own size). The status-bar image is the bubble in
black with an alpha channel, also drawn at the other sizes status bars show it at; the application icons put the bubble in white on a rounded, coloured square.
Edges are smoothed by sampling each pixel on a sub-grid. Only the standard library is used, so the icons can
be redrawn on any machine:

    python3 icons/draw_icons.py
"""

import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
# The shape tests and the PNG writer are shared with the page icon's script; no bytecode is left in the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
from pngdraw import in_rounded_rect, in_triangle, png_bytes  # noqa: E402

# --- the drawing, in units of the 44 x 44 grid; a pixel (c, r) covers [c, c+1] x [r, r+1] ----------------------

BUBBLE = (3.0, 5.0, 41.0, 32.0)  # left, top, right, bottom: columns 3..40, rows 5..31
BUBBLE_RADIUS = 6.0
# The tail: straight down on its left side at column 10, its right side running from column 17 to the point on
# row 39.
TAIL = ((10.0, 31.0), (18.0, 31.0), (10.0, 40.0))
# Three lines of text cut out of the bubble: rows 11..13, 17..19 and 23..25, from column 10/11 to 32, 28, 22.
BARS = ((10.5, 11.0, 33.0, 14.0), (10.5, 17.0, 29.0, 20.0), (10.5, 23.0, 23.0, 26.0))


def bubble_at(x, y):
    """True where the drawing is ink (the bubble without its text lines)."""
    if any(l <= x < r and t <= y < b for (l, t, r, b) in BARS):
        return False
    return in_rounded_rect(x, y, BUBBLE, BUBBLE_RADIUS) or in_triangle(x, y, TAIL)


def hit_counts(shape, size, scale, offset_x, offset_y, sub):
    """Per pixel of a size x size image, the number of its sub x sub sample points that `shape` covers. The
    drawing grid is mapped to the image by image = offset + grid * scale."""
    out = []
    step = 1.0 / sub
    for row in range(size):
        line = []
        for col in range(size):
            hits = 0
            for sy in range(sub):
                gy = (row + (sy + 0.5) * step - offset_y) / scale
                for sx in range(sub):
                    gx = (col + (sx + 0.5) * step - offset_x) / scale
                    if shape(gx, gy):
                        hits += 1
            line.append(hits)
        out.append(line)
    return out


def coverage(shape, size, scale, offset, sub=8):
    """Per pixel of a size x size image, the share of the pixel that `shape` covers (0..255)."""
    n = sub * sub
    counts = hit_counts(shape, size, scale, offset, offset, sub)
    return [[(hits * 255 + n // 2) // n for hits in line] for line in counts]


# --- the images and their files -----------------------------------------------------------------------------------


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


# The sizes status bars show the icon at, at scales 1 and 2, besides the template's own 44: each is drawn from
# the drawing at its size rather than scaled from another image, so that its edges stay sharp.
TRAY_SIZES = (16, 22, 24, 32, 48, 64, 96, 128)


def tray_image(size=44):
    alpha = coverage(bubble_at, size, size / 44.0, 0.0, sub=16)
    rows = []
    for line in alpha:
        row = []
        for a in line:
            row += [0, 0, 0, a]
        rows.append(row)
    return png_bytes(rows, size)


# The application icon: a blue rounded square, darkening slightly towards the bottom, the bubble in white.
TOP_COLOUR = (0x25, 0x63, 0xEB)
BOTTOM_COLOUR = (0x1C, 0x4E, 0xC4)


def app_icon(size):
    sub = 8 if size <= 256 else 4
    # The square leaves a small margin; the bubble sits centred inside it.
    margin = size * 0.0625
    square = (margin, margin, size - margin, size - margin)
    radius = size * 0.1875
    square_cov = coverage(lambda x, y: in_rounded_rect(x, y, square, radius), size, 1.0, 0.0, sub)
    scale = size * 0.62 / 44.0
    # Centre the drawing's ink (columns 3..41, rows 5..40) in the image.
    ink_centre = (22.0, 22.5)
    offset_x = size / 2 - ink_centre[0] * scale
    offset_y = size / 2 - ink_centre[1] * scale
    n = sub * sub
    ink = [[hits / n for hits in line] for line in hit_counts(bubble_at, size, scale, offset_x, offset_y, sub)]
    rows = []
    for r in range(size):
        t = r / max(1, size - 1)
        base = [round(TOP_COLOUR[i] * (1 - t) + BOTTOM_COLOUR[i] * t) for i in range(3)]
        row = []
        for c in range(size):
            k = ink[r][c]
            rgb = [round(base[i] * (1 - k) + 255 * k) for i in range(3)]
            row += rgb + [square_cov[r][c]]
        rows.append(row)
    return png_bytes(rows, size)


def ico_bytes(pngs):
    """An ICO file holding PNG images (sizes up to 256)."""
    header = struct.pack("<HHH", 0, 1, len(pngs))
    offset = 6 + 16 * len(pngs)
    entries, blobs = b"", b""
    for size, data in pngs:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return header + entries + blobs


def icns_bytes(entries):
    body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main():
    write("tray-template.png", tray_image())
    for size in TRAY_SIZES:
        write(f"tray-template-{size}.png", tray_image(size))
    icons = {size: app_icon(size) for size in (16, 32, 48, 64, 128, 256, 512)}
    write("32x32.png", icons[32])
    write("128x128.png", icons[128])
    write("128x128@2x.png", icons[256])
    write("icon.png", icons[512])
    write("icon.ico", ico_bytes([(s, icons[s]) for s in (16, 32, 48, 64, 128, 256)]))
    write(
        "icon.icns",
        icns_bytes(
            [
                (b"icp4", icons[16]),
                (b"icp5", icons[32]),
                (b"icp6", icons[64]),
                (b"ic07", icons[128]),
                (b"ic08", icons[256]),
                (b"ic09", icons[512]),
                (b"ic11", icons[32]),
                (b"ic12", icons[64]),
                (b"ic13", icons[256]),
                (b"ic14", icons[512]),
            ]
        ),
    )


if __name__ == "__main__":
    main()
