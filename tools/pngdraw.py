"""Shape tests and a PNG writer shared by the icon drawing scripts (icons/draw_icons.py, tools/draw_page_icon.py).

Only the standard library is used, so the icons can be redrawn on any machine.
"""

import struct
import zlib


def in_rounded_rect(x, y, rect, r):
    """True where (x, y) lies inside rect = (left, top, right, bottom) with corners of radius r."""
    left, top, right, bottom = rect
    if x < left or x >= right or y < top or y >= bottom:
        return False
    cx = min(max(x, left + r), right - r)
    cy = min(max(y, top + r), bottom - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_triangle(x, y, tri):
    """True where (x, y) lies inside or on the edge of the triangle tri = ((x1, y1), (x2, y2), (x3, y3))."""
    (x1, y1), (x2, y2), (x3, y3) = tri

    def side(ax, ay, bx, by):
        return (bx - ax) * (y - ay) - (by - ay) * (x - ax)

    d1, d2, d3 = side(x1, y1, x2, y2), side(x2, y2, x3, y3), side(x3, y3, x1, y1)
    has_neg = d1 < 0 or d2 < 0 or d3 < 0
    has_pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (has_neg and has_pos)


def png_bytes(rgba_rows, size):
    """A size x size 8-bit RGBA PNG from rows of r, g, b, a byte values (lists of ints or bytes)."""

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(row) for row in rgba_rows)
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8 bits, RGBA, not interlaced
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
