"""The packed form of data carried in the program's resources (see common/PackedImage.h): the
data's size and CRC-32 (4 bytes little-endian each), then one .lzma stream (5 property bytes,
an 8-byte length left unknown, the LZMA data ending with its end mark), packed as tightly as
LZMA goes."""
import lzma
import struct
import zlib


def pack(data):
    stream = lzma.compress(data, format=lzma.FORMAT_ALONE, preset=9 | lzma.PRESET_EXTREME)
    return struct.pack("<II", len(data), zlib.crc32(data) & 0xFFFFFFFF) + stream
