"""Packs the string tables of every language into one resource for the program: the tables are
compiled per language by windres (-O res), and every RT_STRING block of those .res files is
written as <u16 language><u16 block><u32 byte length><block bytes>, the whole packed like the
7-Zip library (see resources/packed_image.py).
usage: pack_strings.py <output> <table.res>..."""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from packed_image import pack  # noqa: E402

RT_STRING = 6


def read_id(data, pos):
    """A resource type or name in a .res header: 0xFFFF + number, or a NUL-ended UTF-16 text."""
    (first,) = struct.unpack_from("<H", data, pos)
    if first == 0xFFFF:
        return struct.unpack_from("<H", data, pos + 2)[0], pos + 4
    end = pos
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[pos:end].decode("utf-16-le"), end + 2


def string_blocks(path):
    with open(path, "rb") as f:
        data = f.read()
    pos = 0
    while pos + 8 <= len(data):
        size, header = struct.unpack_from("<II", data, pos)
        kind, at = read_id(data, pos + 8)
        name, at = read_id(data, at)
        (language,) = struct.unpack_from("<H", data, pos + header - 10)
        body = data[pos + header:pos + header + size]
        if kind == RT_STRING and isinstance(name, int):
            yield language, name, body
        pos = (pos + header + size + 3) & ~3


def main():
    target, sources = sys.argv[1], sys.argv[2:]
    blocks = {}
    for source in sources:
        for language, block, body in string_blocks(source):
            if (language, block) in blocks:
                sys.exit("%s: block %d of language 0x%04x is defined twice" % (source, block, language))
            blocks[(language, block)] = body
    payload = b"".join(struct.pack("<HHI", language, block, len(body)) + body
                       for (language, block), body in sorted(blocks.items()))
    with open(target, "wb") as f:
        f.write(pack(payload))


if __name__ == "__main__":
    main()
