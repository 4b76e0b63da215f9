#include "common/PackedImage.h"

#include <zlib.h>

#include <climits>
#include <cstring>
#include <new>

bool UnpackImage(const void* packed, size_t size, std::vector<unsigned char>* image) {
  image->clear();
  const unsigned char* bytes = static_cast<const unsigned char*>(packed);
  if (!bytes || size <= 4 || size - 4 > UINT_MAX) return false;
  const size_t expected = static_cast<size_t>(bytes[0]) | (static_cast<size_t>(bytes[1]) << 8) |
                          (static_cast<size_t>(bytes[2]) << 16) | (static_cast<size_t>(bytes[3]) << 24);
  if (expected == 0 || expected > kPackedImageLimit) return false;
  std::vector<unsigned char> out;
  // One byte more than expected, so that a stream holding too much is seen rather than cut.
  out.resize(expected + 1);
  z_stream stream;
  std::memset(&stream, 0, sizeof(stream));
  if (inflateInit(&stream) != Z_OK) return false;
  stream.next_in = const_cast<Bytef*>(bytes + 4);
  stream.avail_in = static_cast<uInt>(size - 4);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  int result = inflate(&stream, Z_FINISH);
  const size_t produced = stream.total_out;
  const bool consumedAll = stream.avail_in == 0;
  inflateEnd(&stream);
  if (result != Z_STREAM_END || produced != expected || !consumedAll) return false;
  out.resize(expected);
  image->swap(out);
  return true;
}
