#include "ui/Drawing.h"

#include <objidl.h>
#include <shlwapi.h>
// GDI+ uses min and max unqualified.
#include <algorithm>
#include <map>
#include <memory>
namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus
#include <gdiplus.h>

namespace {

// GDI+ stays started for the rest of the process once a picture was loaded: pictures are
// cached by the controls and may be drawn until the last window goes.
bool StartGdiplus() {
  static bool started = [] {
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput input;
    return Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok;
  }();
  return started;
}

const wchar_t kZoomProperty[] = L"TavoZoomPercent";

int MonitorDpi(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (getDpiForWindow && window) {
    UINT dpi = getDpiForWindow(window);
    if (dpi) return static_cast<int>(dpi);
  }
  HDC screen = ::GetDC(nullptr);
  int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

}  // namespace

int WindowZoom(HWND window) {
  HWND top = window ? ::GetAncestor(window, GA_ROOT) : nullptr;
  int zoom = top ? static_cast<int>(reinterpret_cast<INT_PTR>(::GetPropW(top, kZoomProperty))) : 0;
  return zoom > 100 ? zoom : 100;
}

int WindowDpi(HWND window) { return ::MulDiv(MonitorDpi(window), WindowZoom(window), 100); }

void SetWindowZoom(HWND topLevel, int percent) {
  if (percent > 100) {
    ::SetPropW(topLevel, kZoomProperty, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(percent)));
  } else {
    ::RemovePropW(topLevel, kZoomProperty);
  }
}

HFONT CreatePointFont(const wchar_t* face, int points, int dpi, bool bold, bool underline) {
  return ::CreateFontW(-::MulDiv(points, dpi, 72), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, underline, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH,
                       face);
}

HFONT CreateDialogFontAt(HWND window, int points, bool underline) {
  LOGFONTW font = {};
  HFONT current = reinterpret_cast<HFONT>(::SendMessageW(window, WM_GETFONT, 0, 0));
  if (!current || !::GetObjectW(current, sizeof(font), &font)) ::wcscpy(font.lfFaceName, L"MS Shell Dlg");
  font.lfHeight = -::MulDiv(points, WindowDpi(window), 72);
  font.lfWidth = 0;
  font.lfUnderline = underline ? TRUE : FALSE;
  return ::CreateFontIndirectW(&font);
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
  if (!found || !StartGdiplus()) return;
  HGLOBAL loaded = ::LoadResource(module, found);
  const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
  DWORD size = ::SizeofResource(module, found);
  if (!bytes || size == 0) return;
  IStream* stream = ::SHCreateMemStream(static_cast<const BYTE*>(bytes), size);
  if (!stream) return;
  auto* bitmap = Gdiplus::Bitmap::FromStream(stream);
  stream->Release();
  if (bitmap && bitmap->GetLastStatus() == Gdiplus::Ok) {
    bitmap_ = bitmap;
  } else {
    delete bitmap;
  }
}

const CPngPicture& SharedPicture(UINT resourceId) {
  // Never freed: controls may draw until the last window goes, and GDI+ stays started.
  static auto* pictures = new std::map<UINT, std::unique_ptr<CPngPicture>>();
  std::unique_ptr<CPngPicture>& picture = (*pictures)[resourceId];
  if (!picture) picture = std::make_unique<CPngPicture>(resourceId);
  return *picture;
}

CPngPicture::~CPngPicture() { delete static_cast<Gdiplus::Bitmap*>(bitmap_); }

int CPngPicture::Width() const { return bitmap_ ? static_cast<int>(static_cast<Gdiplus::Bitmap*>(bitmap_)->GetWidth()) : 0; }
int CPngPicture::Height() const {
  return bitmap_ ? static_cast<int>(static_cast<Gdiplus::Bitmap*>(bitmap_)->GetHeight()) : 0;
}

void CPngPicture::Draw(HDC dc, const RECT& target) const {
  if (!bitmap_) return;
  Gdiplus::Graphics graphics(dc);
  graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
  graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
  graphics.DrawImage(static_cast<Gdiplus::Bitmap*>(bitmap_),
                     Gdiplus::Rect(target.left, target.top, target.right - target.left, target.bottom - target.top));
}

void DrawSeparator(HDC dc, int left, int right, int y, COLORREF color) {
  HPEN pen = ::CreatePen(PS_SOLID, 1, color);
  HGDIOBJ oldPen = ::SelectObject(dc, pen);
  ::MoveToEx(dc, left, y, nullptr);
  ::LineTo(dc, right, y);
  ::SelectObject(dc, oldPen);
  ::DeleteObject(pen);
}
