#include "common/PngImage.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace {

const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

unsigned long ReadBigEndian(const unsigned char* bytes) {
  return (static_cast<unsigned long>(bytes[0]) << 24) | (static_cast<unsigned long>(bytes[1]) << 16) |
         (static_cast<unsigned long>(bytes[2]) << 8) | bytes[3];
}

bool IsType(const unsigned char* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// Channels of an 8-bit colour type; 0 for a type not read here (palette, or unknown).
int ChannelsOf(unsigned colorType) {
  switch (colorType) {
    case 0: return 1;  // grey
    case 2: return 3;  // RGB
    case 4: return 2;  // grey, alpha
    case 6: return 4;  // RGBA
    default: return 0;
  }
}

int Paeth(int left, int up, int upLeft) {
  const int estimate = left + up - upLeft;
  const int toLeft = std::abs(estimate - left), toUp = std::abs(estimate - up), toUpLeft = std::abs(estimate - upLeft);
  if (toLeft <= toUp && toLeft <= toUpLeft) return left;
  return toUp <= toUpLeft ? up : upLeft;
}

// Undoes the row filters in place: each row is its filter byte, then `rowBytes` bytes.
bool Unfilter(unsigned char* rows, int height, size_t rowBytes, int channels) {
  const unsigned char* previous = nullptr;
  for (int y = 0; y < height; ++y) {
    unsigned char* row = rows + static_cast<size_t>(y) * (rowBytes + 1);
    const unsigned filter = row[0];
    unsigned char* line = row + 1;
    for (size_t x = 0; x < rowBytes; ++x) {
      const int left = x >= static_cast<size_t>(channels) ? line[x - channels] : 0;
      const int up = previous ? previous[x] : 0;
      const int upLeft = previous && x >= static_cast<size_t>(channels) ? previous[x - channels] : 0;
      int predicted;
      switch (filter) {
        case 0: predicted = 0; break;
        case 1: predicted = left; break;
        case 2: predicted = up; break;
        case 3: predicted = (left + up) / 2; break;
        case 4: predicted = Paeth(left, up, upLeft); break;
        default: return false;
      }
      line[x] = static_cast<unsigned char>(line[x] + predicted);
    }
    previous = line;
  }
  return true;
}

struct Inflater {
  z_stream stream{};
  bool started = false;
  ~Inflater() {
    if (started) inflateEnd(&stream);
  }
};

}  // namespace

bool DecodePng(const void* data, size_t size, PngPixels* pixels) {
  *pixels = PngPixels{};
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  if (!bytes || size < sizeof(kSignature) || std::memcmp(bytes, kSignature, sizeof(kSignature)) != 0) return false;

  int width = 0, height = 0, channels = 0;
  size_t rowBytes = 0;
  std::vector<unsigned char> rows;  // filtered rows as the compressed stream holds them
  Inflater inflater;
  bool headerSeen = false, dataSeen = false, dataEnded = false, streamEnded = false;
  size_t pos = sizeof(kSignature);
  for (;;) {
    if (size - pos < 12) return false;  // every chunk has length, type and CRC; IEND must come
    const unsigned long length = ReadBigEndian(bytes + pos);
    const unsigned char* type = bytes + pos + 4;
    if (length > size - pos - 12) return false;
    const unsigned char* body = type + 4;
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), type, static_cast<uInt>(length + 4));
    if (crc != ReadBigEndian(body + length)) return false;
    pos += 12 + length;

    if (!headerSeen) {
      if (!IsType(type, "IHDR") || length != 13) return false;
      const unsigned long w = ReadBigEndian(body), h = ReadBigEndian(body + 4);
      const unsigned depth = body[8], colorType = body[9], compression = body[10], filterMethod = body[11],
                     interlace = body[12];
      channels = ChannelsOf(colorType);
      if (w == 0 || h == 0 || w > kPngMaxSide || h > kPngMaxSide || w * h > kPngMaxPixels) return false;
      if (depth != 8 || channels == 0 || compression != 0 || filterMethod != 0 || interlace != 0) return false;
      width = static_cast<int>(w);
      height = static_cast<int>(h);
      rowBytes = static_cast<size_t>(width) * static_cast<size_t>(channels);
      // One byte more than the rows need: a stream that fills it holds too much.
      rows.resize(static_cast<size_t>(height) * (rowBytes + 1) + 1);
      if (inflateInit(&inflater.stream) != Z_OK) return false;
      inflater.started = true;
      inflater.stream.next_out = rows.data();
      inflater.stream.avail_out = static_cast<uInt>(rows.size());
      headerSeen = true;
      continue;
    }
    if (IsType(type, "IEND")) break;
    if (IsType(type, "IDAT")) {
      // The compressed stream comes in consecutive IDAT chunks only.
      if (dataEnded) return false;
      dataSeen = true;
      if (length == 0) continue;
      if (streamEnded) return false;  // bytes after the stream's end
      inflater.stream.next_in = const_cast<Bytef*>(body);
      inflater.stream.avail_in = static_cast<uInt>(length);
      const int status = inflate(&inflater.stream, Z_NO_FLUSH);
      if (status == Z_STREAM_END) {
        streamEnded = true;
        if (inflater.stream.avail_in != 0) return false;
      } else if (status != Z_OK || inflater.stream.avail_in != 0) {
        return false;  // damaged, or more bytes than the rows hold
      }
      continue;
    }
    if (dataSeen) dataEnded = true;
    // Ancillary chunks (lower-case first letter) carry nothing needed here; of the critical
    // ones only a suggested palette may appear in a picture without one.
    if ((type[0] & 0x20) == 0 && !IsType(type, "PLTE")) return false;
  }
  if (!streamEnded || inflater.stream.avail_out != 1) return false;
  if (!Unfilter(rows.data(), height, rowBytes, channels)) return false;

  std::vector<unsigned char> rgba(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  unsigned char* out = rgba.data();
  for (int y = 0; y < height; ++y) {
    const unsigned char* in = rows.data() + static_cast<size_t>(y) * (rowBytes + 1) + 1;
    for (int x = 0; x < width; ++x, in += channels, out += 4) {
      switch (channels) {
        case 1: out[0] = out[1] = out[2] = in[0]; out[3] = 255; break;
        case 2: out[0] = out[1] = out[2] = in[0]; out[3] = in[1]; break;
        case 3: out[0] = in[0]; out[1] = in[1]; out[2] = in[2]; out[3] = 255; break;
        default: std::memcpy(out, in, 4); break;
      }
    }
  }
  pixels->width = width;
  pixels->height = height;
  pixels->rgba.swap(rgba);
  return true;
}
