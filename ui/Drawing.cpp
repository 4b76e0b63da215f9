/*
 * Scales the interface by combining a monitor's DPI with a zoom percentage stored on the top-level
 * window, and builds fonts, text measurements and simple GDI shapes at that scale. PNG pictures
 * from the program's resources are decoded once per resource id into RGBA pixels and kept for the
 * life of the process. Each picture is resized on demand, with a separable Catmull-Rom filter in
 * premultiplied alpha, into a 32-bit bitmap; a few sizes are cached, and each is drawn with
 * per-pixel alpha blending.
 */
#include "ui/Drawing.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "common/PngImage.h"

namespace {

const wchar_t kZoomProperty[] = L"TavoZoomPercent";

int MonitorDpi(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  // GetDpiForWindow is looked up by name, once, so the program still starts where user32 lacks it.
  static auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (getDpiForWindow && window) {
    UINT dpi = getDpiForWindow(window);
    if (dpi) return static_cast<int>(dpi);
  }
  // With no function or a zero answer, the screen's LOGPIXELSY is used, and 96 when that is not
  // positive.
  HDC screen = ::GetDC(nullptr);
  int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

}  // namespace

int WindowZoom(HWND window) {
  HWND top = window ? ::GetAncestor(window, GA_ROOT) : nullptr;
  // The zoom is stored as an integer in a property of the top-level window, so every control in a
  // window shares it. A missing value, or one of 100 or less, gives 100, so zoom never scales
  // below the monitor's DPI.
  int zoom = top ? static_cast<int>(reinterpret_cast<INT_PTR>(::GetPropW(top, kZoomProperty))) : 0;
  return zoom > 100 ? zoom : 100;
}

// For example, 144 DPI at a 125% zoom gives 180.
int WindowDpi(HWND window) { return ::MulDiv(MonitorDpi(window), WindowZoom(window), 100); }

void SetWindowZoom(HWND topLevel, int percent) {
  // Removing the property instead of storing 100 leaves WindowZoom on its default.
  if (percent > 100) {
    ::SetPropW(topLevel, kZoomProperty, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(percent)));
  } else {
    ::RemovePropW(topLevel, kZoomProperty);
  }
}

HFONT CreatePointFont(const wchar_t* face, int points, int dpi, bool bold, bool underline) {
  // A negative height asks for the character height, points times DPI over 72: 9 points at 96 DPI
  // gives -12.
  return ::CreateFontW(-::MulDiv(points, dpi, 72), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, underline, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH,
                       face);
}

HFONT CreateDialogFontAt(HWND window, int points, bool underline) {
  LOGFONTW font = {};
  HFONT current = reinterpret_cast<HFONT>(::SendMessageW(window, WM_GETFONT, 0, 0));
  // Starts from the window's current font so its face, weight and character set carry over; with
  // no font, a zeroed LOGFONT with the MS Shell Dlg face is used.
  if (!current || !::GetObjectW(current, sizeof(font), &font)) ::wcscpy(font.lfFaceName, L"MS Shell Dlg");
  font.lfHeight = -::MulDiv(points, WindowDpi(window), 72);
  // A width of 0 lets the font mapper choose the width for the new height.
  font.lfWidth = 0;
  font.lfUnderline = underline ? TRUE : FALSE;
  return ::CreateFontIndirectW(&font);
}

HFONT BoldDialogFont(HWND window, int points) {
  HFONT base = reinterpret_cast<HFONT>(::SendMessageW(window, WM_GETFONT, 0, 0));
  LOGFONTW font{};
  // Without a readable dialog font, a bold Tahoma is made at the window's DPI.
  if (!base || ::GetObjectW(base, sizeof(font), &font) == 0) return CreatePointFont(L"Tahoma", points, WindowDpi(window), true);
  font.lfHeight = -::MulDiv(points, WindowDpi(window), 72);
  font.lfWeight = FW_BOLD;
  return ::CreateFontIndirectW(&font);
}

SIZE ControlTextExtent(HWND control) {
  const int length = ::GetWindowTextLengthW(control);
  std::wstring text(static_cast<size_t>(length > 0 ? length : 0) + 1, L'\0');
  // The string is resized to the count GetWindowText actually copied (0 on failure), so no
  // trailing zeros are measured.
  text.resize(static_cast<size_t>(std::max(0, ::GetWindowTextW(control, &text[0], length + 1))));
  HDC dc = ::GetDC(control);
  // Measured in the control's own font as a single line, without wrapping.
  HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)));
  SIZE extent{};
  ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
  ::SelectObject(dc, old);
  ::ReleaseDC(control, dc);
  return extent;
}

int ControlLineHeight(HWND control) {
  HDC dc = ::GetDC(control);
  HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)));
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc, &metrics);
  ::SelectObject(dc, old);
  ::ReleaseDC(control, dc);
  // tmHeight covers ascent and descent but not external leading.
  return metrics.tmHeight;
}

void FillRoundRect(HDC dc, const RECT& rect, int corner, COLORREF fill, COLORREF frame) {
  HBRUSH brush = ::CreateSolidBrush(fill);
  HPEN pen = ::CreatePen(PS_SOLID, 1, frame);
  HGDIOBJ oldBrush = ::SelectObject(dc, brush);
  HGDIOBJ oldPen = ::SelectObject(dc, pen);
  ::RoundRect(dc, rect.left, rect.top, rect.right, rect.bottom, corner, corner);
  ::SelectObject(dc, oldPen);
  ::SelectObject(dc, oldBrush);
  ::DeleteObject(pen);
  ::DeleteObject(brush);
}

void DrawDottedFrame(HDC dc, const RECT& rect, int inset, int thickness, COLORREF color) {
  RECT r = rect;
  ::InflateRect(&r, -inset, -inset);
  // Every other pixel, `thickness` rows deep on each side: a pen style would round the dots.
  for (int t = 0; t < thickness; ++t) {
    // Ring t lies t pixels further in, and its dots start at the ring's corner and skip every
    // other pixel. Right and bottom are exclusive, so the far sides are at right-1-t and
    // bottom-1-t. Example: inset 2 and thickness 1 on a 0..20 rectangle draw x = 2, 4, …, 16 on
    // rows 2 and 17.
    for (int x = r.left + t; x < r.right - t; x += 2) {
      ::SetPixelV(dc, x, r.top + t, color);
      ::SetPixelV(dc, x, r.bottom - 1 - t, color);
    }
    for (int y = r.top + t; y < r.bottom - t; y += 2) {
      ::SetPixelV(dc, r.left + t, y, color);
      ::SetPixelV(dc, r.right - 1 - t, y, color);
    }
  }
}

CPngPicture::CPngPicture(UINT resourceId) {
  HMODULE module = ::GetModuleHandleW(nullptr);
  HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(resourceId), L"PNG");
  HGLOBAL loaded = found ? ::LoadResource(module, found) : nullptr;
  const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
  PngPixels pixels;
  // A failed find, load or decode leaves the picture empty, with zero size.
  if (!bytes || !DecodePng(bytes, ::SizeofResource(module, found), &pixels)) return;
  width_ = pixels.width;
  height_ = pixels.height;
  // Swapping takes the decoded pixels without copying them.
  rgba_.swap(pixels.rgba);
}

CPngPicture::~CPngPicture() {
  // Deletes every cached scaled bitmap, so any handle ScaledBitmap returned ends with the picture.
  for (const Scaled& scaled : scaled_) ::DeleteObject(scaled.bitmap);
}

const CPngPicture& SharedPicture(UINT resourceId) {
  // Never freed: controls may draw until the last window goes.
  static auto* pictures = new std::map<UINT, std::unique_ptr<CPngPicture>>();
  // operator[] makes the entry on first use, and the picture is built even when its resource fails
  // to load, so a failure is not retried. The returned reference stays valid because map nodes and
  // their pictures never move.
  std::unique_ptr<CPngPicture>& picture = (*pictures)[resourceId];
  if (!picture) picture = std::make_unique<CPngPicture>(resourceId);
  return *picture;
}

namespace {

// Catmull-Rom cubic: sharp, no blur at 1:1, no ringing worth the name on our pictures.
float Cubic(float x) {
  x = std::fabs(x);
  // The weight is 1 at 0 and 0 at 1 and 2, so at 1:1 every pixel keeps its value; Cubic(0.5) =
  // 0.5625 and Cubic(1.5) = -0.0625.
  if (x < 1.0f) return 1.5f * x * x * x - 2.5f * x * x + 1.0f;
  if (x < 2.0f) return -0.5f * x * x * x + 2.5f * x * x - 4.0f * x + 2.0f;
  return 0.0f;
}

// The weights that make each of `to` target pixels from `from` source pixels: pixel centres
// mapped onto each other, the kernel widened by the reduction when shrinking so that every
// source pixel counts, taps outside the source left out and the rest normalised.
struct Taps {
  std::vector<int> first;       // per target pixel: its first source pixel
  std::vector<int> count;       // and how many follow
  std::vector<float> weights;   // `span` per target pixel
  int span = 0;
};

Taps MakeTaps(int from, int to) {
  Taps taps;
  const float scale = static_cast<float>(from) / static_cast<float>(to);
  // A scale above 1 means shrinking, and stretch widens the kernel by that factor.
  const float stretch = scale > 1.0f ? scale : 1.0f;
  const float radius = 2.0f * stretch;
  // Shrinking 32 to 16 gives scale 2, radius 4 and a span of 9 weights per target pixel.
  taps.span = static_cast<int>(std::ceil(radius)) * 2 + 1;
  taps.first.resize(to);
  taps.count.resize(to);
  taps.weights.assign(static_cast<size_t>(to) * taps.span, 0.0f);
  for (int i = 0; i < to; ++i) {
    // Maps the target pixel's centre into source coordinates: for 32 to 16, pixel 0 lands at 0.5,
    // between source pixels 0 and 1.
    const float centre = (static_cast<float>(i) + 0.5f) * scale - 0.5f;
    // lo and hi are the source pixels strictly inside the radius, then clamped to the source. In
    // the example, -3..4 becomes 0..4, five taps.
    int lo = static_cast<int>(std::floor(centre - radius)) + 1;
    int hi = static_cast<int>(std::ceil(centre + radius)) - 1;
    lo = std::max(lo, 0);
    hi = std::min(hi, from - 1);
    // The cap keeps the taps within this pixel's row of `span` weights.
    if (hi - lo + 1 > taps.span) hi = lo + taps.span - 1;
    float* w = &taps.weights[static_cast<size_t>(i) * taps.span];
    float sum = 0.0f;
    // Distances are divided by stretch, so shrinking by 2 spreads the kernel over four source
    // pixels on each side.
    for (int s = lo; s <= hi; ++s) sum += (w[s - lo] = Cubic((static_cast<float>(s) - centre) / stretch));
    if (hi < lo || sum == 0.0f) {  // cannot happen for sane sizes; take the nearest pixel
      lo = hi = std::min(std::max(static_cast<int>(centre + 0.5f), 0), from - 1);
      w[0] = sum = 1.0f;
    }
    // Normalising makes the taps that remain at the edges sum to 1, so a flat colour stays flat.
    for (int s = 0; s <= hi - lo; ++s) w[s] /= sum;
    taps.first[i] = lo;
    taps.count[i] = hi - lo + 1;
  }
  return taps;
}

}  // namespace

HBITMAP CPngPicture::ScaledBitmap(int width, int height) const {
  // A linear search over the few cached sizes; the bitmap returned stays owned by the picture.
  for (size_t i = 0; i < scaled_.size(); ++i) {
    if (scaled_[i].width == width && scaled_[i].height == height) return scaled_[i].bitmap;
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  // A negative height makes the rows top-down, row 0 at the top, as in rgba_.
  info.bmiHeader.biHeight = -height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  // On failure, nothing is cached and null is returned.
  if (!bitmap || !bits) return nullptr;

  // Rows first (source rows, target columns), then columns, in premultiplied alpha so that
  // transparent pixels lend no colour to their neighbours.
  const Taps across = MakeTaps(width_, width), down = MakeTaps(height_, height);
  // The intermediate buffer holds source rows by target columns, four floats per pixel.
  std::vector<float> rows(static_cast<size_t>(height_) * width * 4);
  for (int y = 0; y < height_; ++y) {
    const unsigned char* in = &rgba_[static_cast<size_t>(y) * width_ * 4];
    float* out = &rows[static_cast<size_t>(y) * width * 4];
    for (int x = 0; x < width; ++x, out += 4) {
      const float* w = &across.weights[static_cast<size_t>(x) * across.span];
      float b = 0, g = 0, r = 0, a = 0;
      for (int k = 0; k < across.count[x]; ++k) {
        const unsigned char* p = in + static_cast<size_t>(across.first[x] + k) * 4;
        // Colour is weighted by the tap weight times alpha over 255, which premultiplies it, while
        // alpha takes the tap weight alone. Channels are written as B, G, R, A, the DIB's byte
        // order.
        const float weight = w[k] * p[3] / 255.0f;
        r += weight * p[0];
        g += weight * p[1];
        b += weight * p[2];
        a += w[k] * p[3];
      }
      out[0] = b;
      out[1] = g;
      out[2] = r;
      out[3] = a;
    }
  }
  auto toByte = [](float value, float limit) {
    value = std::min(std::max(value, 0.0f), limit);
    // Clamped to the range and then rounded to the nearest byte.
    return static_cast<unsigned char>(value + 0.5f);
  };
  unsigned char* target = static_cast<unsigned char*>(bits);
  for (int y = 0; y < height; ++y) {
    const float* w = &down.weights[static_cast<size_t>(y) * down.span];
    for (int x = 0; x < width; ++x, target += 4) {
      float sum[4] = {0, 0, 0, 0};
      for (int k = 0; k < down.count[y]; ++k) {
        const float* p = &rows[(static_cast<size_t>(down.first[y] + k) * width + x) * 4];
        for (int c = 0; c < 4; ++c) sum[c] += w[k] * p[c];
      }
      // Premultiplied: no channel may exceed the alpha (the filter's overshoot could).
      const unsigned char alpha = toByte(sum[3], 255.0f);
      for (int c = 0; c < 3; ++c) target[c] = toByte(sum[c], alpha);
      target[3] = alpha;
    }
  }
  ::GdiFlush();
  // A picture is drawn at one or two sizes a window; a few kept cover a change of scale.
  if (scaled_.size() >= 4) {
    ::DeleteObject(scaled_.front().bitmap);
    // The oldest entry, deleted just above, leaves the cache; a handle an earlier call returned
    // for that size is no longer valid.
    scaled_.erase(scaled_.begin());
  }
  scaled_.push_back({width, height, bitmap});
  return bitmap;
}

void CPngPicture::Draw(HDC dc, const RECT& target) const {
  const int width = target.right - target.left, height = target.bottom - target.top;
  // Nothing is drawn for an empty picture, for an empty or inverted target, or when a side exceeds
  // kPngMaxSide.
  if (!Loaded() || width <= 0 || height <= 0 || width > kPngMaxSide || height > kPngMaxSide) return;
  // The picture is scaled to the exact target size, so the blend below copies pixels one to one.
  HBITMAP bitmap = ScaledBitmap(width, height);
  if (!bitmap) return;
  HDC source = ::CreateCompatibleDC(dc);
  HGDIOBJ old = ::SelectObject(source, bitmap);
  // Per-pixel alpha with a constant alpha of 255 needs premultiplied colour, which ScaledBitmap
  // produces.
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  ::GdiAlphaBlend(dc, target.left, target.top, width, height, source, 0, 0, width, height, blend);
  ::SelectObject(source, old);
  ::DeleteDC(source);
}

void DrawSeparator(HDC dc, int left, int right, int y, COLORREF color) {
  HPEN pen = ::CreatePen(PS_SOLID, 1, color);
  HGDIOBJ oldPen = ::SelectObject(dc, pen);
  ::MoveToEx(dc, left, y, nullptr);
  ::LineTo(dc, right, y);
  ::SelectObject(dc, oldPen);
  ::DeleteObject(pen);
}
