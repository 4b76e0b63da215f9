// Reading PNG pictures into plain pixels: 8 bits per channel, grey, grey with alpha, RGB or RGBA,
// not interlaced, the kinds our own pictures are drawn in. Everything else (palettes, 16-bit or
// sub-byte channels, interlacing) is refused rather than guessed at.
#pragma once
#include <cstddef>
#include <vector>

struct PngPixels {
  int width = 0;
  int height = 0;
  // Rows top to bottom, 4 bytes a pixel: red, green, blue, alpha (not premultiplied).
  std::vector<unsigned char> rgba;
};

// Largest picture accepted, in pixels per side and in total.
constexpr int kPngMaxSide = 8192;
constexpr size_t kPngMaxPixels = 16u << 20;

// Decodes `size` bytes at `data` into `pixels`. False (pixels left empty) for anything but a
// well-formed picture of the kinds above: a bad signature, a chunk running past the end or with
// a wrong CRC, a missing or misplaced IHDR, IDAT or IEND, a size of 0 or beyond the limits, a
// compressed stream that is damaged, ends early or holds more bytes than the rows, or an unknown
// row filter.
bool DecodePng(const void* data, size_t size, PngPixels* pixels);
