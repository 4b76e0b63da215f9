#!/usr/bin/env python3
"""Draws the dialogs' pictures as PNG files: check-box states, the arrow buttons' states and the
header band. Each is drawn larger than its smallest use and smoothed by 4x4 supersampling, so
that scaled down at 100 % or shown 1:1 at 200 % it stays crisp.

    make_pictures.py <output folder>
"""
import math
import os
import struct
import sys
import zlib

GREEN = (42, 171, 111)
DARK_GREEN = (31, 153, 96)
GREY = (150, 150, 150)
HOVER_FRAME = (42, 171, 111)
WHITE = (255, 255, 255)


def write_png(path, width, height, pixel):
    """pixel(x, y) -> (r, g, b, a) in 0..255; sampled 4x4 per output pixel."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(4):
                for sx in range(4):
                    r, g, b, a = pixel(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            alpha = acc[3] / 16
            if acc[3] > 0:
                rows += bytes((round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(alpha)))
            else:
                rows += bytes((0, 0, 0, 0))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def rounded_box(x, y, size, inset, radius):
    """Signed distance-like test: inside the rounded square [inset, size-inset]."""
    lo, hi = inset + radius, size - inset - radius
    cx, cy = min(max(x, lo), hi), min(max(y, lo), hi)
    return math.hypot(x - cx, y - cy) - radius


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def check_picture(ticked, hover, size=48):
    stroke = size / 12

    def pixel(x, y):
        d = rounded_box(x, y, size, size * 0.06, size * 0.16)
        if d > 0:
            return (0, 0, 0, 0)
        if ticked:
            fill = DARK_GREEN if hover else GREEN
            mark = min(segment_distance(x, y, size * 0.25, size * 0.52, size * 0.43, size * 0.70),
                       segment_distance(x, y, size * 0.43, size * 0.70, size * 0.76, size * 0.32))
            return WHITE + (255,) if mark <= stroke * 0.75 else fill + (255,)
        frame = HOVER_FRAME if hover else GREY
        return frame + (255,) if d > -stroke * 0.9 else WHITE + (255,)

    return pixel


def arrow_picture(up, hover, size=32):
    color = DARK_GREEN if hover else (110, 110, 110)

    def pixel(x, y):
        yy = size - y if up else y
        d = min(segment_distance(x, yy, size * 0.22, size * 0.38, size * 0.5, size * 0.66),
                segment_distance(x, yy, size * 0.5, size * 0.66, size * 0.78, size * 0.38))
        return color + (255,) if d <= size * 0.06 else (0, 0, 0, 0)

    return pixel


def header_picture(width=660, height=88):
    def pixel(x, y):
        t = x / width
        base = tuple(round(a + (b - a) * t) for a, b in zip((24, 140, 86), GREEN))
        # a soft arc on the right for some depth
        arc = math.hypot(x - width * 0.92, y - height * 1.6) < height * 1.9
        return (tuple(min(255, c + 14) for c in base) if arc else base) + (255,)

    return pixel


def main(out):
    os.makedirs(out, exist_ok=True)
    pictures = {
        "check_off.png": (48, 48, check_picture(False, False)),
        "check_off_hover.png": (48, 48, check_picture(False, True)),
        "check_on.png": (48, 48, check_picture(True, False)),
        "check_on_hover.png": (48, 48, check_picture(True, True)),
        "arrow_down.png": (32, 32, arrow_picture(False, False)),
        "arrow_down_hover.png": (32, 32, arrow_picture(False, True)),
        "arrow_up.png": (32, 32, arrow_picture(True, False)),
        "arrow_up_hover.png": (32, 32, arrow_picture(True, True)),
        "header.png": (660, 88, header_picture()),
    }
    for name, (w, h, pixel) in pictures.items():
        write_png(os.path.join(out, name), w, h, pixel)


if __name__ == "__main__":
    main(sys.argv[1])
