#include "common/PackedImage.h"

#include <C/Bra.h>
#include <C/LzmaDec.h>
#include <zlib.h>

#include <cstdlib>

namespace {

// The decoder's probability tables, the one allocation it makes: the image itself is its
// dictionary, so even a hostile dictionary size in the header costs nothing.
void* DecoderAlloc(ISzAllocPtr, size_t size) { return std::malloc(size); }
void DecoderFree(ISzAllocPtr, void* address) { std::free(address); }
const ISzAlloc kDecoderAlloc = {DecoderAlloc, DecoderFree};

size_t ReadLittleEndian(const unsigned char* bytes, int count) {
  unsigned long long value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value > static_cast<size_t>(-1) ? static_cast<size_t>(-1) : static_cast<size_t>(value);
}

}  // namespace

bool UnpackImage(const void* packed, size_t size, std::vector<unsigned char>* image) {
  image->clear();
  const unsigned char* bytes = static_cast<const unsigned char*>(packed);
  if (!bytes || size <= kPackedHeaderBytes) return false;
  const size_t expected = ReadLittleEndian(bytes, 4);
  if (expected == 0 || expected > kPackedImageLimit) return false;
  const size_t checksum = ReadLittleEndian(bytes + 4, 4);
  const size_t filter = ReadLittleEndian(bytes + 8, 4);
  if (filter != kPackedFilterNone && filter != kPackedFilterX86) return false;
  // The stream's own length field is either "unknown" (all bits set) or the same size as ours.
  const unsigned char* header = bytes + 12;
  bool unknownLength = true;
  for (int i = 0; i < 8; ++i) unknownLength = unknownLength && header[LZMA_PROPS_SIZE + i] == 0xFF;
  if (!unknownLength && ReadLittleEndian(header + LZMA_PROPS_SIZE, 8) != expected) return false;

  std::vector<unsigned char> out;
  // One byte more than expected, so that a stream holding too much is seen rather than cut.
  out.resize(expected + 1);
  SizeT produced = out.size();
  SizeT consumed = size - kPackedHeaderBytes;
  ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
  const SRes result = LzmaDecode(out.data(), &produced, bytes + kPackedHeaderBytes, &consumed, header,
                                 LZMA_PROPS_SIZE, LZMA_FINISH_ANY, &status, &kDecoderAlloc);
  // The packer always writes the end mark: a stream that stops without it was cut.
  if (result != SZ_OK || status != LZMA_STATUS_FINISHED_WITH_MARK || produced != expected ||
      consumed != size - kPackedHeaderBytes) {
    return false;
  }
  if (filter == kPackedFilterX86) {
    UInt32 state = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
    Z7_BRANCH_CONV_ST_DEC(X86)(out.data(), expected, 0, &state);
  }
  // LZMA carries no check of its own: a damaged stream may still decode to the right length.
  if (crc32(0L, out.data(), static_cast<uInt>(expected)) != checksum) return false;
  out.resize(expected);
  image->swap(out);
  return true;
}
