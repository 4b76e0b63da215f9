#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "common/PackedImage.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Pack(const Bytes& image, size_t declared) {
  Bytes packed(4);
  for (int i = 0; i < 4; ++i) packed[i] = static_cast<unsigned char>(declared >> (8 * i));
  uLongf length = compressBound(static_cast<uLong>(image.size()));
  Bytes stream(length);
  EXPECT_EQ(Z_OK, compress2(stream.data(), &length, image.data(), static_cast<uLong>(image.size()), 9));
  packed.insert(packed.end(), stream.begin(), stream.begin() + length);
  return packed;
}

Bytes Sample() {
  Bytes image(300000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>((i * 7919) ^ (i >> 9));
  return image;
}

TEST(PackedImageTest, InflatesExactlyTheDeclaredImage) {
  const Bytes image = Sample();
  const Bytes packed = Pack(image, image.size());
  Bytes out{1, 2, 3};
  ASSERT_TRUE(UnpackImage(packed.data(), packed.size(), &out));
  EXPECT_EQ(image, out);
}

TEST(PackedImageTest, DamagedOrMismatchedPackagesAreRefused) {
  const Bytes image = Sample();
  const Bytes good = Pack(image, image.size());
  Bytes truncated(good.begin(), good.end() - 100);
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes flipped = good;
  flipped[good.size() / 2] ^= 0x55;
  struct Case {
    const char* name;
    Bytes packed;
  } cases[] = {
      {"stream cut short", truncated},
      {"bytes after the stream", trailing},
      {"damaged stream", flipped},
      {"declares fewer bytes", Pack(image, image.size() - 1)},
      {"declares more bytes", Pack(image, image.size() + 1)},
      {"declares nothing", Pack(image, 0)},
      {"declares beyond the limit", Pack(image, kPackedImageLimit + 1)},
      {"size field only", Bytes(good.begin(), good.begin() + 4)},
      {"shorter than the size field", Bytes{1, 0}},
  };
  for (const Case& c : cases) {
    Bytes out{1, 2, 3};
    EXPECT_FALSE(UnpackImage(c.packed.data(), c.packed.size(), &out)) << c.name;
    EXPECT_TRUE(out.empty()) << c.name;
  }
  Bytes out;
  EXPECT_FALSE(UnpackImage(nullptr, 10, &out));
}

}  // namespace
