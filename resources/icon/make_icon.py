#!/usr/bin/env python3
"""Draws the installer's icon (a white "T" on a teal rounded square) as a 16/32/48-pixel .ico."""
import struct
import sys
import zlib


def image(size):
    teal, white = (0x1F, 0x8A, 0x8A, 0xFF), (0xFF, 0xFF, 0xFF, 0xFF)
    clear = (0, 0, 0, 0)
    r = size // 6
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            # rounded corners
            cx = min(max(x, r), size - 1 - r)
            cy = min(max(y, r), size - 1 - r)
            inside = (x - cx) ** 2 + (y - cy) ** 2 <= r * r
            bar = size // 5 <= y < size // 5 + max(2, size // 8) and size // 5 <= x < size - size // 5
            stem = size // 2 - max(1, size // 12) <= x < size // 2 + max(1, size // 12) and size // 5 <= y < size - size // 6
            row.append(white if inside and (bar or stem) else teal if inside else clear)
        rows.append(row)
    # Each size is stored as a PNG, which Windows reads in icons since Vista: the same pixels in
    # a few hundred bytes instead of 15 KB of bitmaps and masks.
    raw = b"".join(b"\x00" + bytes(c for pixel in row for c in pixel) for row in rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def main(out):
    sizes = [16, 32, 48]
    images = [image(s) for s in sizes]
    data = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, img in zip(sizes, images):
        data += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    with open(out, "wb") as f:
        f.write(data + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1])
