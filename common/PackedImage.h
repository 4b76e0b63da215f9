// Data carried LZMA-compressed in the program's resources (the 7-Zip library, the string
// tables): the image's size, its CRC-32 and the filter it went through before LZMA, 4 bytes
// little-endian each, then one stream in the .lzma format (5 property bytes, an 8-byte length
// that is either unknown or that size, the LZMA data ending with its end mark) that decodes to
// exactly that image once the filter is undone.
#pragma once
#include <cstddef>
#include <vector>

// Largest image accepted; a size field above it is damage, not a library.
constexpr size_t kPackedImageLimit = 64u << 20;
// Our size, checksum and filter fields and the stream's header, before the LZMA data.
constexpr size_t kPackedHeaderBytes = 4 + 4 + 4 + 5 + 8;
// The filters: none, or x86 branch conversion (relative call and jump targets made absolute,
// which lets LZMA find more repeats in machine code).
constexpr unsigned kPackedFilterNone = 0;
constexpr unsigned kPackedFilterX86 = 1;

// Decodes `packed` into `image`. False (image left empty) when the headers are missing, the
// size is beyond the limit or disagrees with the stream's, the stream is damaged, ends early or
// without its end mark, is followed by more bytes, holds more or fewer bytes than declared,
// names an unknown filter, or decodes to bytes whose checksum differs.
bool UnpackImage(const void* packed, size_t size, std::vector<unsigned char>* image);
