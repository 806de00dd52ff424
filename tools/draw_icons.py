#!/usr/bin/env python3
"""Draws Perivo's icons into icons/: the status-bar glyph and the application icons.

The glyph is a ring (the agent) on a stem with two branches ending in dots
(its sessions). It is described once, as shapes in a 44 x 44 design space, and
rendered at every size from that description, so all icons stay the same
drawing. Edges are anti-aliased from the exact distance to each shape. The
same shapes are written out as a symbolic SVG for the status bar.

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


# The status-bar glyph's own colour, for wherever no host recolours it: a mid
# grey that keeps a contrast above 3:1 both on a dark panel (#202020) and on a
# light one (#f0f0f0), which tests/gtk/tray_icon_test.cpp checks as drawn.
TRAY_GREY = (122, 122, 122)
# The symbolic SVG frames the glyph tightly (29 of 32 units high): hosts draw
# status icons at 16 to 24 pixels, where the 44 x 44 template's margins would
# leave a glyph of 11 pixels.
SYMBOLIC_VIEW = (6.0, 6.0, 32.0)  # x, y, side in design-space pixels
# The same glyph on the grid of 16 pixels (2 units each) that panels most
# often draw it at: lines 1.5 pixels wide, centred on a row or column of
# pixels, which they cover whole. At 2.5 units no pixel of a line would be
# fully drawn, and the blended edges alone read as a fainter grey.
SYMBOLIC_STROKE = 3.0
SYMBOLIC_RING_CENTER = (15.0, 13.0)
SYMBOLIC_RING_OUTER = 6.5
SYMBOLIC_UPPER_Y = 25.0
SYMBOLIC_LOWER_Y = 33.0


def symbolic_svg():
    """The glyph as an SVG of filled shapes only: desktops recolour a
    "-symbolic" icon by overriding the fill of its rect, circle and path
    elements, so a stroke would not follow the panel's colour."""
    half = SYMBOLIC_STROKE / 2
    cx, cy = SYMBOLIC_RING_CENTER
    stem_x, stem_top = cx, cy + SYMBOLIC_RING_OUTER - half  # the stem starts inside the ring's line
    upper_y, lower_y = SYMBOLIC_UPPER_Y, SYMBOLIC_LOWER_Y
    elbow_y = lower_y - ELBOW
    elbow_cx = stem_x + ELBOW
    outer, inner = ELBOW + half, ELBOW - half
    grey = "#%02x%02x%02x" % TRAY_GREY

    def n(v):
        return ("%.2f" % v).rstrip("0").rstrip(".")

    def ring(r):
        return "M%s %sa%s %s 0 1 1 %s 0a%s %s 0 1 1 %s 0z" % (
            n(cx + r), n(cy), n(r), n(r), n(-2 * r), n(r), n(r), n(2 * r))

    def rect(x0, y0, x1, y1):
        return '<rect x="%s" y="%s" width="%s" height="%s"/>' % (n(x0), n(y0), n(x1 - x0), n(y1 - y0))

    shapes = [
        '<path fill-rule="evenodd" d="%s%s"/>' % (
            ring(SYMBOLIC_RING_OUTER), ring(SYMBOLIC_RING_OUTER - SYMBOLIC_STROKE)),
        rect(stem_x - half, stem_top, stem_x + half, elbow_y),
        # The rounded corner: a quarter ring from the stem down into the lower branch.
        '<path d="M%s %sA%s %s 0 0 0 %s %sV%sA%s %s 0 0 1 %s %sz"/>' % (
            n(elbow_cx - outer), n(elbow_y), n(outer), n(outer), n(elbow_cx), n(lower_y + half),
            n(lower_y - half), n(inner), n(inner), n(elbow_cx - inner), n(elbow_y)),
        rect(elbow_cx, lower_y - half, DOT_X, lower_y + half),
        rect(stem_x - half, upper_y - half, DOT_X, upper_y + half),
    ]
    shapes += ['<circle cx="%s" cy="%s" r="%s"/>' % (n(DOT_X), n(y), n(DOT_RADIUS)) for y in (upper_y, lower_y)]
    x, y, side = SYMBOLIC_VIEW
    return (
        '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="%s %s %s %s">\n'
        '<g fill="%s">\n%s\n</g>\n</svg>\n' % (n(x), n(y), n(side), n(side), grey, "\n".join(shapes))
    ).encode()


def coverage(signed_distance_px):
    return max(0.0, min(1.0, 0.5 - signed_distance_px))


def render(size, glyph_height, glyph_rgb, background):
    """RGBA rows of a size x size image with the glyph glyph_height pixels
    high, centred on a rounded tile of the RGB colour background."""
    scale = glyph_height / 29.0
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            cx, cy = px + 0.5, py + 0.5
            gx = (cx - size / 2) / scale + DESIGN / 2
            gy = (cy - size / 2) / scale + DESIGN / 2
            g = coverage(glyph_distance(gx, gy) * scale)
            # The glyph is painted over the tile; both edges anti-aliased.
            r, gg, b = (glyph_rgb[i] * g + background[i] * (1 - g) for i in range(3))
            a = coverage(rounded_square_distance(cx, cy, size, size / 16, size * 0.22))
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

    # The status-bar icon: a symbolic SVG that hosts recolour for their
    # panel; where nothing recolours it, its own grey is shown.
    write("perivo-tray-symbolic.svg", symbolic_svg())

    # Application icons must read on any background: a light glyph on a dark tile.
    ink, tile = (242, 244, 248), (28, 31, 38)
    for name, size in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)):
        write(name, png(render(size, size * 0.6, ink, tile)))
    # The default window icon, compiled into the program as raw RGBA pixels.
    write("32x32.rgba", b"".join(render(32, 32 * 0.6, ink, tile)))


if __name__ == "__main__":
    main()
