// Data carried zlib-compressed in the program's resources (the 7-Zip library, the string
// tables): the 4-byte little-endian size of the image, then one zlib stream that inflates to
// exactly that many bytes.
#pragma once
#include <cstddef>
#include <vector>

// Largest image accepted; a size field above it is damage, not a library.
constexpr size_t kPackedImageLimit = 64u << 20;

// Inflates `packed` into `image`. False (image left empty) when the size field is missing or
// beyond the limit, the stream is damaged or ends early, or it holds more or fewer bytes than
// the size field says.
bool UnpackImage(const void* packed, size_t size, std::vector<unsigned char>* image);
