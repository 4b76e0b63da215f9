"""The packed form of data carried in the program's resources (see common/PackedImage.h): the
data's size, CRC-32 and filter (4 bytes little-endian each), then one .lzma stream (5 property
bytes, an 8-byte length left unknown, the LZMA data ending with its end mark), packed as
tightly as LZMA goes. Machine code goes through the x86 branch filter first."""
import lzma
import struct
import zlib

FILTER_NONE = 0
FILTER_X86 = 1

# Stated in full, since they are written into the stream's header: the strongest preset's.
LC, LP, PB, DICTIONARY = 3, 0, 2, 64 << 20


def pack(data, x86=False):
    lzma1 = {"id": lzma.FILTER_LZMA1, "preset": 9 | lzma.PRESET_EXTREME,
             "lc": LC, "lp": LP, "pb": PB, "dict_size": DICTIONARY}
    filters = ([{"id": lzma.FILTER_X86}] if x86 else []) + [lzma1]
    # Raw LZMA1 ends with the end mark, as its length is not given.
    stream = lzma.compress(data, format=lzma.FORMAT_RAW, filters=filters)
    header = struct.pack("<BIq", (PB * 5 + LP) * 9 + LC, DICTIONARY, -1)
    fields = struct.pack("<III", len(data), zlib.crc32(data) & 0xFFFFFFFF, FILTER_X86 if x86 else FILTER_NONE)
    return fields + header + stream
