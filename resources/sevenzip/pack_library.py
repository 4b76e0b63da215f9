"""Packs a library image, machine code, through the x86 branch filter for the program's resources
(see resources/packed_image.py).
usage: pack_library.py <image> <output>"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from packed_image import pack  # noqa: E402


def main():
    source, target = sys.argv[1], sys.argv[2]
    with open(source, "rb") as f:
        image = f.read()
    with open(target, "wb") as f:
        f.write(pack(image, x86=True))


if __name__ == "__main__":
    main()
