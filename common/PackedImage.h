// Data carried LZMA-compressed in the program's resources (the 7-Zip library, the string
// tables): the image's size and its CRC-32, both 4 bytes little-endian, then one stream in the
// .lzma format (5 property bytes, an 8-byte length that is either unknown or that size, the
// LZMA data ending with its end mark) that decodes to exactly that image.
#pragma once
#include <cstddef>
#include <vector>

// Largest image accepted; a size field above it is damage, not a library.
constexpr size_t kPackedImageLimit = 64u << 20;
// Our size and checksum fields and the stream's header, before the LZMA data.
constexpr size_t kPackedHeaderBytes = 4 + 4 + 5 + 8;

// Decodes `packed` into `image`. False (image left empty) when the headers are missing, the
// size is beyond the limit or disagrees with the stream's, the stream is damaged, ends early or
// without its end mark, is followed by more bytes, holds more or fewer bytes than declared, or
// decodes to bytes whose checksum differs.
bool UnpackImage(const void* packed, size_t size, std::vector<unsigned char>* image);
