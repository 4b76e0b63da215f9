"""Packs a library image for the program's resources: the 4-byte little-endian size of the
image followed by its zlib stream (see archive/PackedImage.h)."""
import struct
import sys
import zlib


def main():
    source, target = sys.argv[1], sys.argv[2]
    with open(source, "rb") as f:
        image = f.read()
    with open(target, "wb") as f:
        f.write(struct.pack("<I", len(image)))
        f.write(zlib.compress(image, 9))


if __name__ == "__main__":
    main()
