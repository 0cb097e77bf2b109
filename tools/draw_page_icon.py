#!/usr/bin/env python3
"""Draws the page's product icon, ui/icon.png: 128 x 128 pixels with transparency.

A blue rounded square (darkening slightly towards the bottom) holds a white speech bubble with a pointed tail
under its lower left, and in the bubble three blue bars of falling length. Edges are smoothed by sampling every
pixel on a sub-grid. Only the standard library is used:

    python3 tools/draw_page_icon.py            # writes ui/icon.png
"""

import os
import sys

# The shape tests and the PNG writer are shared with the application icons' script; no bytecode is left in
# the tree.
HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
from pngdraw import in_rounded_rect, in_triangle, png_bytes  # noqa: E402

SIZE = 128
SUB = 8  # samples per pixel along each axis

# The rounded square: inset 8 pixels on every side, corner radius 24.
SQUARE = (8.0, 8.0, 120.0, 120.0)
SQUARE_RADIUS = 24.0
TOP_COLOUR = (0x2F, 0x6C, 0xEF)
BOTTOM_COLOUR = (0x1E, 0x4F, 0xC9)

# The bubble: 70 x 49, centred in the width, above the middle.
BUBBLE = (29.0, 28.0, 99.0, 77.0)
BUBBLE_RADIUS = 11.0
# The tail leaves the bubble's lower edge near its left end and points straight down.
TAIL = ((40.0, 75.0), (56.0, 75.0), (40.0, 93.0))
# Three bars, 6 pixels high and left-aligned, of falling length.
BARS = ((41.0, 37.0, 87.0, 43.0), (41.0, 49.5, 80.0, 55.5), (41.0, 62.0, 70.0, 68.0))
BAR_RADIUS = 3.0


def background(y):
    t = y / SIZE
    return tuple(TOP_COLOUR[i] * (1 - t) + BOTTOM_COLOUR[i] * t for i in range(3))


def sample(x, y):
    """Colour and opacity of one sample point."""
    if not in_rounded_rect(x, y, SQUARE, SQUARE_RADIUS):
        return (0.0, 0.0, 0.0), 0.0
    blue = background(y)
    if any(in_rounded_rect(x, y, bar, BAR_RADIUS) for bar in BARS):
        return blue, 1.0
    if in_rounded_rect(x, y, BUBBLE, BUBBLE_RADIUS) or in_triangle(x, y, TAIL):
        return (255.0, 255.0, 255.0), 1.0
    return blue, 1.0


def pixels():
    rows = []
    step = 1.0 / SUB
    for py in range(SIZE):
        row = bytearray()
        for px in range(SIZE):
            r = g = b = a = 0.0
            for sy in range(SUB):
                for sx in range(SUB):
                    colour, alpha = sample(px + (sx + 0.5) * step, py + (sy + 0.5) * step)
                    r += colour[0] * alpha
                    g += colour[1] * alpha
                    b += colour[2] * alpha
                    a += alpha
            if a == 0:
                row += b"\x00\x00\x00\x00"
            else:
                # Colours are averaged over the covered samples only (straight alpha).
                row += bytes((round(r / a), round(g / a), round(b / a), round(a * 255 / (SUB * SUB))))
        rows.append(bytes(row))
    return rows


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "ui", "icon.png")
    with open(target, "wb") as f:
        f.write(png_bytes(pixels(), SIZE))


if __name__ == "__main__":
    main()
