// The PNG reader that draws the dialogs' pictures: the program's own pictures decode to the
// pixels GDI+ reads from them, every row filter is undone, and damaged input is refused
// without reading past its end.
#include <gtest/gtest.h>
#include <windows.h>
#include <objidl.h>
#include <shlwapi.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>
namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus
#include <gdiplus.h>

#include "common/PngImage.h"
#include "resources/resource.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The PNG resources of the test's own module that are compared against GDI+. Each must be found
// under the resource type "PNG".
const UINT kPictures[] = {IDP_ARROW_DOWN, IDP_ARROW_DOWN_HOVER, IDP_ARROW_UP, IDP_ARROW_UP_HOVER, IDP_CHECK_OFF,
                          IDP_CHECK_OFF_HOVER, IDP_CHECK_ON, IDP_CHECK_ON_HOVER, IDP_HEADER};

// Copies the resource bytes into a vector the caller owns. The vector is empty if the resource
// cannot be found, loaded or locked, and callers assert that it is not.
Bytes PictureResource(UINT id) {
  HMODULE module = ::GetModuleHandleW(nullptr);
  HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(id), L"PNG");
  HGLOBAL loaded = found ? ::LoadResource(module, found) : nullptr;
  const auto* bytes = static_cast<const unsigned char*>(loaded ? ::LockResource(loaded) : nullptr);
  return bytes ? Bytes(bytes, bytes + ::SizeofResource(module, found)) : Bytes();
}

// GDI+'s reading of the same file, as straight RGBA.
bool DecodeWithGdiplus(const Bytes& png, PngPixels* pixels) {
  IStream* stream = ::SHCreateMemStream(png.data(), static_cast<UINT>(png.size()));
  if (!stream) return false;
  bool ok = false;
  {
    Gdiplus::Bitmap bitmap(stream);
    Gdiplus::BitmapData data{};
    Gdiplus::Rect all(0, 0, static_cast<INT>(bitmap.GetWidth()), static_cast<INT>(bitmap.GetHeight()));
    if (bitmap.GetLastStatus() == Gdiplus::Ok &&
        bitmap.LockBits(&all, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &data) == Gdiplus::Ok) {
      pixels->width = all.Width;
      pixels->height = all.Height;
      pixels->rgba.clear();
      for (int y = 0; y < all.Height; ++y) {
        // Rows are stepped by Stride, not by Width*4, so any row padding GDI+ adds is skipped.
        const auto* row = static_cast<const unsigned char*>(data.Scan0) + y * data.Stride;
        for (int x = 0; x < all.Width; ++x) {
          const unsigned char* bgra = row + x * 4;
          pixels->rgba.insert(pixels->rgba.end(), {bgra[2], bgra[1], bgra[0], bgra[3]});
        }
      }
      bitmap.UnlockBits(&data);
      ok = true;
    }
  }
  stream->Release();
  return ok;
}

// Writes the four bytes most significant first, as PNG requires: 266 becomes 00 00 01 0A.
void PutBigEndian(Bytes* out, unsigned long value) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<unsigned char>(value >> shift));
}

// A chunk is length, type, body, then CRC. The CRC covers only the type and the body, which is why
// these two are joined in `typed` before crc32 runs.
void PutChunk(Bytes* png, const char* type, const Bytes& body) {
  PutBigEndian(png, static_cast<unsigned long>(body.size()));
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), body.begin(), body.end());
  png->insert(png->end(), typed.begin(), typed.end());
  PutBigEndian(png, crc32(0L, typed.data(), static_cast<uInt>(typed.size())));
}

// By default 3 by 4 pixels, 8 bits per channel, PNG colour type 6 (RGBA), not interlaced. Each
// test changes only the fields its case needs.
struct Picture {
  unsigned long width = 3, height = 4;
  unsigned char depth = 8, colorType = 6, interlace = 0;
  Bytes rows;           // filtered rows, each led by its filter byte
  int idatPieces = 1;   // the compressed stream split over this many IDAT chunks
  bool iend = true;
};

// Builds signature, IHDR, a tEXt chunk, the IDAT chunks and optionally IEND. The 13-byte IHDR puts
// compression and filter method at 0.
Bytes Build(const Picture& p) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  PutBigEndian(&header, p.width);
  PutBigEndian(&header, p.height);
  header.insert(header.end(), {p.depth, p.colorType, 0, 0, p.interlace});
  PutChunk(&png, "IHDR", header);
  // An ancillary chunk placed before the image data, so the decoder has to skip chunks it does not
  // use.
  PutChunk(&png, "tEXt", Bytes{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'x'});
  // compressBound gives the worst-case output size. compress then writes the real size back into
  // packedSize, and the buffer is cut to that size.
  uLongf packedSize = compressBound(static_cast<uLong>(p.rows.size()));
  Bytes packed(packedSize);
  compress(packed.data(), &packedSize, p.rows.data(), static_cast<uLong>(p.rows.size()));
  packed.resize(packedSize);
  // Rounds up, so 100 compressed bytes in 3 pieces make chunks of 34, 34 and 32. idatPieces must
  // be at least 1.
  const size_t piece = (packed.size() + p.idatPieces - 1) / p.idatPieces;
  for (size_t at = 0; at < packed.size(); at += piece)
    PutChunk(&png, "IDAT", Bytes(packed.begin() + at, packed.begin() + std::min(packed.size(), at + piece)));
  if (p.iend) PutChunk(&png, "IEND", {});
  return png;
}

// An RGBA picture whose neighbouring pixels differ, so that every predictor matters.
Bytes Pixels(unsigned long width, unsigned long height) {
  Bytes rgba;
  // Byte i is i*37 + (i>>3)*101, cut to 8 bits. For example, i=1 gives 37 and i=8 gives 397, which
  // is stored as 141.
  for (unsigned long i = 0; i < width * height * 4; ++i) rgba.push_back(static_cast<unsigned char>(i * 37 + (i >> 3) * 101));
  return rgba;
}

// Picks the neighbour closest to a+b-c, preferring a and then b on ties. With a=10, b=20, c=15:
// p=15, pa=5, pb=5, pc=0, so c is returned.
int PaethOf(int a, int b, int c) {
  int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Filters `rgba` row by row with `filterOf(y)`, as an encoder would.
Bytes Filter(const Bytes& rgba, unsigned long width, unsigned long height, int (*filterOf)(unsigned long)) {
  Bytes rows;
  const size_t stride = width * 4;
  for (unsigned long y = 0; y < height; ++y) {
    const int filter = filterOf(y);
    rows.push_back(static_cast<unsigned char>(filter));
    for (size_t x = 0; x < stride; ++x) {
      const int value = rgba[y * stride + x];
      const int a = x >= 4 ? rgba[y * stride + x - 4] : 0;
      const int b = y > 0 ? rgba[(y - 1) * stride + x] : 0;
      const int c = x >= 4 && y > 0 ? rgba[(y - 1) * stride + x - 4] : 0;
      const int predicted[] = {0, a, b, (a + b) / 2, PaethOf(a, b, c)};
      rows.push_back(static_cast<unsigned char>(value - predicted[filter]));
    }
  }
  return rows;
}

// Copies `bytes` to the very end of a readable page followed by an inaccessible one, so that
// reading one byte too far faults.
class GuardedCopy {
 public:
  // span is the data rounded up to whole pages plus one guard page. With 4096-byte pages and 10
  // bytes, span is 8192 and the data ends exactly where the no-access page begins. For empty input
  // the span is only the guard page, so data_ points into it.
  explicit GuardedCopy(const Bytes& bytes) {
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    const size_t page = info.dwPageSize;
    const size_t span = (bytes.size() + page - 1) / page * page + page;
    base_ = static_cast<unsigned char*>(::VirtualAlloc(nullptr, span, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    DWORD old;
    ::VirtualProtect(base_ + span - page, page, PAGE_NOACCESS, &old);
    data_ = base_ + span - page - bytes.size();
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
  }
  // MEM_RELEASE needs size 0 and frees the data pages and the guard page together.
  ~GuardedCopy() { ::VirtualFree(base_, 0, MEM_RELEASE); }
  const unsigned char* data() const { return data_; }

 private:
  unsigned char* base_;
  unsigned char* data_;
};

}  // namespace

// GdiplusStartup must succeed before any Bitmap is made, and its token is what GdiplusShutdown
// takes.
TEST(PngImageTest, OwnPicturesDecodeAsGdiplusReadsThem) {
  ULONG_PTR token = 0;
  Gdiplus::GdiplusStartupInput input;
  ASSERT_EQ(Gdiplus::Ok, Gdiplus::GdiplusStartup(&token, &input, nullptr));
  for (UINT id : kPictures) {
    SCOPED_TRACE(id);
    const Bytes png = PictureResource(id);
    ASSERT_FALSE(png.empty());
    PngPixels ours, theirs;
    ASSERT_TRUE(DecodePng(png.data(), png.size(), &ours));
    ASSERT_TRUE(DecodeWithGdiplus(png, &theirs));
    EXPECT_EQ(theirs.width, ours.width);
    EXPECT_EQ(theirs.height, ours.height);
    EXPECT_TRUE(theirs.rgba == ours.rgba);
  }
  Gdiplus::GdiplusShutdown(token);
}

// The sixth filtering gives rows 0..5 the filters 1, 4, 2, 0, 3, 1 ((y*3+1)%5), so one picture
// mixes every filter. It also starts with Sub on a row that has no row above it.
TEST(PngImageTest, EveryRowFilterIsUndone) {
  const unsigned long width = 5, height = 6;
  const Bytes rgba = Pixels(width, height);
  int (*const filterings[])(unsigned long) = {
      [](unsigned long) { return 0; }, [](unsigned long) { return 1; }, [](unsigned long) { return 2; },
      [](unsigned long) { return 3; }, [](unsigned long) { return 4; },
      [](unsigned long y) { return static_cast<int>((y * 3 + 1) % 5); }};
  for (auto filterOf : filterings) {
    Picture p;
    p.width = width;
    p.height = height;
    p.rows = Filter(rgba, width, height, filterOf);
    // Splitting the compressed stream over three IDAT chunks checks that the decoder joins them
    // before inflating.
    p.idatPieces = 3;
    const Bytes png = Build(p);
    PngPixels pixels;
    ASSERT_TRUE(DecodePng(png.data(), png.size(), &pixels));
    EXPECT_EQ(static_cast<int>(width), pixels.width);
    EXPECT_EQ(static_cast<int>(height), pixels.height);
    EXPECT_TRUE(rgba == pixels.rgba);
  }
}

// Colour type 2 carries 3 bytes per pixel after the filter byte, and alpha 255 must be added.
// Colour type 4 carries grey and alpha, and grey 7 must be copied into R, G and B.
TEST(PngImageTest, RgbAndGreyGainOpaqueAlpha) {
  Picture rgb;
  rgb.width = 2;
  rgb.height = 1;
  rgb.colorType = 2;
  rgb.rows = {0, 10, 20, 30, 40, 50, 60};
  Picture greyAlpha = rgb;
  greyAlpha.colorType = 4;
  greyAlpha.rows = {0, 7, 128, 9, 0};
  PngPixels pixels;
  Bytes png = Build(rgb);
  ASSERT_TRUE(DecodePng(png.data(), png.size(), &pixels));
  EXPECT_TRUE((Bytes{10, 20, 30, 255, 40, 50, 60, 255}) == pixels.rgba);
  png = Build(greyAlpha);
  ASSERT_TRUE(DecodePng(png.data(), png.size(), &pixels));
  EXPECT_TRUE((Bytes{7, 7, 7, 128, 9, 9, 9, 0}) == pixels.rgba);
}

// Each case changes one thing in an otherwise valid 3 by 4 RGBA picture. Filter byte 5 lies
// outside 0..4. The picture data is one byte short or one byte long.
TEST(PngImageTest, DamagedOrUnsupportedPicturesAreRefused) {
  Picture good;
  good.rows = Filter(Pixels(3, 4), 3, 4, [](unsigned long) { return 0; });
  struct Case {
    const char* name;
    Picture picture;
  } cases[] = {
      {"palette", good}, {"16-bit", good}, {"interlaced", good}, {"zero width", good}, {"too wide", good},
      {"unknown filter", good}, {"rows missing", good}, {"rows too long", good}, {"no IEND", good},
  };
  cases[0].picture.colorType = 3;
  cases[1].picture.depth = 16;
  cases[2].picture.interlace = 1;
  cases[3].picture.width = 0;
  cases[4].picture.width = kPngMaxSide + 1;
  cases[5].picture.rows[0] = 5;
  cases[6].picture.rows.resize(good.rows.size() - 1);
  cases[7].picture.rows.push_back(0);
  cases[8].picture.iend = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes png = Build(c.picture);
    PngPixels pixels;
    EXPECT_FALSE(DecodePng(png.data(), png.size(), &pixels));
    // A refused picture must leave the output at width 0 and with no pixels.
    EXPECT_EQ(0, pixels.width);
    EXPECT_TRUE(pixels.rgba.empty());
  }
  const Bytes valid = Build(good);
  PngPixels pixels;
  ASSERT_TRUE(DecodePng(valid.data(), valid.size(), &pixels));
  // A chunk whose bytes changed no longer matches its CRC.
  Bytes flipped = valid;
  // The last 12 bytes are the empty IEND chunk and the 4 before them are the IDAT CRC, so size-20
  // falls inside the last IDAT body.
  flipped[valid.size() - 20] ^= 0x01;
  EXPECT_FALSE(DecodePng(flipped.data(), flipped.size(), &pixels));
}

// Each prefix, from empty to one byte short, sits right against a no-access page. Reading past
// `length` raises an access violation instead of a failed expectation. The full file, guarded the
// same way, must still decode.
TEST(PngImageTest, EveryCutOfAPictureIsRefusedWithoutReadingPastIt) {
  for (const Bytes& png : {PictureResource(IDP_CHECK_ON), PictureResource(IDP_ARROW_UP)}) {
    ASSERT_FALSE(png.empty());
    for (size_t length = 0; length < png.size(); ++length) {
      GuardedCopy cut(Bytes(png.begin(), png.begin() + length));
      PngPixels pixels;
      EXPECT_FALSE(DecodePng(cut.data(), length, &pixels)) << length;
    }
    GuardedCopy whole(png);
    PngPixels pixels;
    EXPECT_TRUE(DecodePng(whole.data(), png.size(), &pixels));
  }
}
