/*
 * Tests UnpackImage, which turns the packed form the build produces back into the original bytes.
 * Pack writes that form here with the LZMA SDK's encoder. The layout is a 4-byte declared size, a
 * 4-byte CRC-32 of the original, and a 4-byte filter id, then the LZMA properties, an 8-byte
 * stream length and the stream itself. The stream is optionally made after the x86 branch filter.
 * The tests check exact round trips, check that every inconsistent or damaged package is refused
 * with the output left empty, and check that bytes damaged across a package either fail or still
 * decode to the original.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <C/Bra.h>
#include <C/LzmaEnc.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/PackedImage.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Adapters for the allocator parameters of LzmaEncode.
void* TestAlloc(ISzAllocPtr, size_t size) { return std::malloc(size); }
void TestFree(ISzAllocPtr, void* address) { std::free(address); }
const ISzAlloc kTestAlloc = {TestAlloc, TestFree};

// Writes the lowest count bytes, least significant first: 0x1234 with count 4 gives 34 12 00 00.
void PutLittleEndian(Bytes* out, unsigned long long value, int count) {
  for (int i = 0; i < count; ++i) out->push_back(static_cast<unsigned char>(value >> (8 * i)));
}

struct PackOptions {
  size_t declared;                     // our size field
  unsigned long long streamLength;     // the stream header's length field
  // When false, the encoder writes no end marker, so only a length can end the stream.
  bool endMark = true;
  unsigned filter = kPackedFilterNone;
};

// The packed form as the build writes it (resources/packed_image.py), made with 7-Zip's encoders.
Bytes Pack(const Bytes& original, const PackOptions& options) {
  Bytes packed;
  PutLittleEndian(&packed, options.declared, 4);
  // The checksum covers the original bytes, taken before any filter.
  PutLittleEndian(&packed, crc32(0L, original.data(), static_cast<uInt>(original.size())), 4);
  PutLittleEndian(&packed, options.filter, 4);
  Bytes image = original;
  // The filter rewrites a copy at position 0 from the SDK's initial state, so the decoder must
  // undo it the same way.
  if (options.filter == kPackedFilterX86) {
    UInt32 state = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
    Z7_BRANCH_CONV_ST_ENC(X86)(image.data(), image.size(), 0, &state);
  }
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = 9;
  props.dictSize = 1u << 20;
  unsigned char header[LZMA_PROPS_SIZE];
  SizeT headerSize = LZMA_PROPS_SIZE;
  // Leaves room for data that does not compress, for example 300000 bytes gives 454096; LzmaEncode
  // then sets length to the bytes it wrote.
  SizeT length = image.size() + image.size() / 2 + 4096;
  Bytes stream(length);
  EXPECT_EQ(SZ_OK, LzmaEncode(stream.data(), &length, image.data(), image.size(), &props, header, &headerSize,
                              options.endMark ? 1 : 0, nullptr, &kTestAlloc, &kTestAlloc));
  packed.insert(packed.end(), header, header + headerSize);
  // The length field is written as given, not taken from the encoder, so a test can make it
  // disagree with the stream.
  PutLittleEndian(&packed, options.streamLength, 8);
  packed.insert(packed.end(), stream.begin(), stream.begin() + length);
  return packed;
}

constexpr unsigned long long kUnknownLength = ~0ull;

// Packs with the length left unknown and the end marker present.
Bytes Pack(const Bytes& image, size_t declared) { return Pack(image, PackOptions{declared, kUnknownLength}); }

Bytes Sample() {
  Bytes image(300000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>((i * 7919) ^ (i >> 9));
  return image;
}

// Machine code for the x86 filter: relative calls and jumps among other bytes.
Bytes Code() {
  Bytes code;
  // Each pass appends 11 bytes (a 4-byte prologue, a 4-byte displacement and a 3-byte epilogue)
  // until at least 200000 bytes exist.
  for (unsigned i = 0; code.size() < 200000; ++i) {
    const unsigned target = (i * 2654435761u) % 150000;
    const unsigned char prologue[] = {0x55, 0x8B, 0xEC, static_cast<unsigned char>(i % 2 ? 0xE8 : 0xE9)};
    code.insert(code.end(), prologue, prologue + sizeof(prologue));
    // The little-endian displacement is relative to the current size, like a real relative call or
    // jump, so the branch filter changes these bytes.
    for (int k = 0; k < 4; ++k) code.push_back(static_cast<unsigned char>((target - code.size()) >> (8 * k)));
    const unsigned char epilogue[] = {0x5D, 0xC3, static_cast<unsigned char>(i)};
    code.insert(code.end(), epilogue, epilogue + sizeof(epilogue));
  }
  return code;
}

TEST(PackedImageTest, DecodesExactlyTheDeclaredImage) {
  const Bytes image = Sample();
  const Bytes code = Code();
  struct Case {
    const char* name;
    Bytes image;
    Bytes packed;
  } cases[] = {
      {"length unknown", image, Pack(image, image.size())},
      {"length given", image, Pack(image, PackOptions{image.size(), image.size()})},
      {"x86 filter", code, Pack(code, PackOptions{code.size(), kUnknownLength, true, kPackedFilterX86})},
  };
  for (const Case& c : cases) {
    // Filled beforehand to show that the result replaces the contents rather than adding to them.
    Bytes out{1, 2, 3};
    ASSERT_TRUE(UnpackImage(c.packed.data(), c.packed.size(), &out)) << c.name;
    EXPECT_EQ(c.image, out) << c.name;
  }
}

TEST(PackedImageTest, DamagedOrMismatchedPackagesAreRefused) {
  const Bytes image = Sample();
  const Bytes good = Pack(image, image.size());
  Bytes truncated(good.begin(), good.end() - 100);
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes flipped = good;
  flipped[good.size() / 2] ^= 0x55;
  Bytes badChecksum = good;
  badChecksum[4] ^= 1;
  Bytes badProperties = good;
  // Offset 13 before the header's end skips the 8-byte length and four property bytes to reach the
  // lc/lp/pb byte; the largest valid value is 224, so 225 is just out of range.
  badProperties[kPackedHeaderBytes - 13] = 9 * 5 * 5;  // lc/lp/pb beyond their ranges
  Bytes otherImage = image;
  otherImage[1000] ^= 1;
  Bytes wrongImage = Pack(otherImage, image.size());
  // The stream now decodes to bytes of the right length that differ from the original, so only the
  // checksum can catch it.
  std::copy(good.begin() + 4, good.begin() + 8, wrongImage.begin() + 4);  // the first image's checksum
  Bytes unknownFilter = good;
  // This is the low byte of the filter id at offset 8.
  unknownFilter[8] = 2;
  const Bytes code = Code();
  Bytes filterNotUndone = Pack(code, code.size());  // plain code said to be filtered: other bytes
  filterNotUndone[8] = kPackedFilterX86;
  Bytes filterMissing = Pack(code, PackOptions{code.size(), kUnknownLength, true, kPackedFilterX86});
  filterMissing[8] = kPackedFilterNone;
  struct Case {
    const char* name;
    Bytes packed;
  } cases[] = {
      {"stream cut short", truncated},
      {"bytes after the stream", trailing},
      {"damaged stream", flipped},
      {"checksum differs", badChecksum},
      {"decodes to other bytes of the same length", wrongImage},
      {"unsupported stream properties", badProperties},
      {"unknown filter", unknownFilter},
      {"filter named but not applied", filterNotUndone},
      {"filter applied but not named", filterMissing},
      {"stream without its end mark", Pack(image, PackOptions{image.size(), kUnknownLength, false})},
      {"stream length disagrees", Pack(image, PackOptions{image.size(), image.size() - 1})},
      {"declares fewer bytes", Pack(image, image.size() - 1)},
      {"declares more bytes", Pack(image, image.size() + 1)},
      {"declares nothing", Pack(image, 0)},
      {"declares beyond the limit", Pack(image, kPackedImageLimit + 1)},
      {"headers only", Bytes(good.begin(), good.begin() + kPackedHeaderBytes)},
      {"shorter than the size field", Bytes{1, 0}},
  };
  for (const Case& c : cases) {
    Bytes out{1, 2, 3};
    EXPECT_FALSE(UnpackImage(c.packed.data(), c.packed.size(), &out)) << c.name;
    // Every refusal must empty the output, even when it was filled beforehand.
    EXPECT_TRUE(out.empty()) << c.name;
  }
  Bytes out;
  EXPECT_FALSE(UnpackImage(nullptr, 10, &out));
}

// A damaged byte anywhere is refused, or harmless (a header field the decoder does not need);
// the decoder never reads or writes outside its buffers.
TEST(PackedImageTest, DamageAnywhereIsRefusedOrHarmless) {
  Bytes image(20000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>((i * 31) ^ (i >> 5));
  const Bytes good = Pack(image, image.size());
  // The XOR value changes with the position, so the damage differs from one tested byte to the
  // next.
  for (size_t at = 0; at < good.size(); at += 7) {
    Bytes damaged = good;
    damaged[at] ^= static_cast<unsigned char>(0x5A + at);
    Bytes out;
    if (UnpackImage(damaged.data(), damaged.size(), &out)) {
      EXPECT_EQ(image, out) << "byte " << at;
    } else {
      EXPECT_TRUE(out.empty()) << "byte " << at;
    }
  }
}

}  // namespace
