"""Packs the string tables of every language into two resources for the program: the tables are
compiled per language by windres (-O res), and every RT_STRING block of those .res files is
written as <u16 language><u16 block><u32 byte length><block bytes>, each part packed like the
7-Zip library (see resources/packed_image.py). US English, the language every missing text
falls back to, is packed on its own, so that a run in English unpacks a twentieth of the texts;
the other languages share one stream, which packs them far tighter than one stream each.
usage: pack_strings.py <output for the other languages> <output for US English> <table.res>..."""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from packed_image import pack  # noqa: E402

RT_STRING = 6
ENGLISH_US = 0x0409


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
    others_target, english_target, sources = sys.argv[1], sys.argv[2], sys.argv[3:]
    blocks = {}
    for source in sources:
        for language, block, body in string_blocks(source):
            if (language, block) in blocks:
                sys.exit("%s: block %d of language 0x%04x is defined twice" % (source, block, language))
            blocks[(language, block)] = body
    for target, wanted in ((others_target, lambda language: language != ENGLISH_US),
                           (english_target, lambda language: language == ENGLISH_US)):
        payload = b"".join(struct.pack("<HHI", language, block, len(body)) + body
                           for (language, block), body in sorted(blocks.items()) if wanted(language))
        if not payload:
            sys.exit("no string tables for %s" % target)
        with open(target, "wb") as f:
            f.write(pack(payload))

if __name__ == "__main__":
    main()
