#!/usr/bin/env python3
"""Draws Perivo's icons into icons/: the status-bar glyph and the application icons.

The glyph is a ring (the agent) on a stem with two branches ending in dots
(its sessions). It is described once, as shapes in a 44 x 44 design space, and
rendered at every size from that description, so all icons stay the same
drawing. Edges are anti-aliased from the exact distance to each shape.

Run from anywhere: python3 tools/draw_icons.py
Standard library only, so any machine with Python 3 can redraw the icons.
"""

import math
import os
import struct
import zlib

DESIGN = 44.0  # the design space is the status-bar icon's own pixel grid

# The glyph, in design-space pixels. Bounding box: x 10..34, y 7.5..36.5,
# i.e. 24 wide and 29 high, centred on the 44 x 44 grid.
STROKE = 2.5
RING_CENTER = (16.0, 13.5)
RING_OUTER = 6.0
STEM_X = RING_CENTER[0]
STEM_TOP = RING_CENTER[1] + RING_OUTER - STROKE / 2  # starts inside the ring's stroke
DOT_X = 31.0
DOT_RADIUS = 3.0
UPPER_Y = 24.5
LOWER_Y = 33.5
ELBOW = 4.0  # the stem bends into the lower branch on a rounded corner


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def quarter_arc_dist(px, py, cx, cy, r):
    """Distance to the arc of radius r around (cx, cy) from its leftmost
    point down to its lowest point (screen coordinates, y grows downwards)."""
    vx, vy = px - cx, py - cy
    if vx <= 0 and vy >= 0:
        return abs(math.hypot(vx, vy) - r)
    return min(math.hypot(px - (cx - r), py - cy), math.hypot(px - cx, py - (cy + r)))


def glyph_distance(x, y):
    """Signed distance (design pixels) from (x, y) to the glyph: negative inside."""
    half = STROKE / 2
    ring_mid = RING_OUTER - half
    d = abs(math.hypot(x - RING_CENTER[0], y - RING_CENTER[1]) - ring_mid) - half
    elbow_y = LOWER_Y - ELBOW
    d = min(d, seg_dist(x, y, STEM_X, STEM_TOP, STEM_X, elbow_y) - half)
    d = min(d, quarter_arc_dist(x, y, STEM_X + ELBOW, elbow_y, ELBOW) - half)
    d = min(d, seg_dist(x, y, STEM_X + ELBOW, LOWER_Y, DOT_X, LOWER_Y) - half)
    d = min(d, seg_dist(x, y, STEM_X, UPPER_Y, DOT_X, UPPER_Y) - half)
    for dot_y in (UPPER_Y, LOWER_Y):
        d = min(d, math.hypot(x - DOT_X, y - dot_y) - DOT_RADIUS)
    return d


def rounded_square_distance(x, y, size, inset, radius):
    """Signed distance (pixels) to a square of side size - 2 * inset with rounded corners."""
    half = size / 2 - inset
    qx = abs(x - size / 2) - (half - radius)
    qy = abs(y - size / 2) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def coverage(signed_distance_px):
    return max(0.0, min(1.0, 0.5 - signed_distance_px))


def render(size, glyph_height, glyph_rgb, background=None):
    """RGBA rows of a size x size image with the glyph glyph_height pixels
    high, centred; background is None (transparent) or an RGB tile colour."""
    scale = glyph_height / 29.0
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            cx, cy = px + 0.5, py + 0.5
            gx = (cx - size / 2) / scale + DESIGN / 2
            gy = (cy - size / 2) / scale + DESIGN / 2
            g = coverage(glyph_distance(gx, gy) * scale)
            if background is None:
                r, gg, b = glyph_rgb
                a = g
            else:
                tile = coverage(rounded_square_distance(cx, cy, size, size / 16, size * 0.22))
                # The glyph is painted over the tile; both edges anti-aliased.
                r, gg, b = (glyph_rgb[i] * g + background[i] * (1 - g) for i in range(3))
                a = tile
            row += bytes((round(r), round(gg), round(b), round(a * 255)))
        rows.append(bytes(row))
    return rows


def png(rows):
    height, width = len(rows), len(rows[0]) // 4

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)  # filter type 0 on every row
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "icons")
    os.makedirs(out, exist_ok=True)

    def write(name, data):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)

    # The status-bar icon is a template: the desktop recolours the black
    # glyph, so it carries no colour and no background of its own.
    write("tray.png", png(render(44, 29, (0, 0, 0))))

    # Application icons must read on any background: a light glyph on a dark tile.
    ink, tile = (242, 244, 248), (28, 31, 38)
    for name, size in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)):
        write(name, png(render(size, size * 0.6, ink, tile)))
    # The default window icon, compiled into the program as raw RGBA pixels.
    write("32x32.rgba", b"".join(render(32, 32 * 0.6, ink, tile)))


if __name__ == "__main__":
    main()
