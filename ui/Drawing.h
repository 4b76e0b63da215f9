// Drawing helpers shared by the owner-drawn controls and the dialogs: the window's DPI, fonts
// sized for it, filled rounded rectangles, dotted focus frames and the PNG pictures.
#pragma once
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

// Dots per inch the window is drawn at: the monitor's (96 at 100 %), times the zoom of its
// top-level window.
int WindowDpi(HWND window);
// Draws `topLevel` and its controls `percent` larger than the monitor's scale asks for.
void SetWindowZoom(HWND topLevel, int percent);
// The zoom of the top-level window that holds `window`, in percent (100 for none).
int WindowZoom(HWND window);
// `value` given at 96 DPI, scaled to `dpi`.
inline int ScaleToDpi(int value, int dpi) { return ::MulDiv(value, dpi, 96); }

// A font of `points` at `dpi`; the caller owns it (UniqueFont).
HFONT CreatePointFont(const wchar_t* face, int points, int dpi, bool bold = false, bool underline = false);
struct FontDeleter {
  void operator()(HFONT font) const {
    if (font) ::DeleteObject(font);
  }
};
using UniqueFont = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;

// The dialog font (face and height) of `window` at `points` instead of its own size.
HFONT CreateDialogFontAt(HWND window, int points, bool underline = false);
// The same in bold (the main window's titles and main buttons).
HFONT BoldDialogFont(HWND window, int points);

// The extent of a control's window text on one line, in the font it reports (the drawn controls
// report the one they draw with), and the height of one line of that font.
SIZE ControlTextExtent(HWND control);
int ControlLineHeight(HWND control);

void FillRoundRect(HDC dc, const RECT& rect, int corner, COLORREF fill, COLORREF frame);
// A dotted frame `inset` pixels inside `rect`, `thickness` pixels wide.
void DrawDottedFrame(HDC dc, const RECT& rect, int inset, int thickness, COLORREF color);

// A one-pixel horizontal line from `left` to `right` at `y`.
void DrawSeparator(HDC dc, int left, int right, int y, COLORREF color);

// BeginPaint and EndPaint for the life of the object.
class ScopedPaint {
 public:
  explicit ScopedPaint(HWND window) : window_(window), dc_(::BeginPaint(window, &paint_)) {}
  ~ScopedPaint() { ::EndPaint(window_, &paint_); }
  ScopedPaint(const ScopedPaint&) = delete;
  ScopedPaint& operator=(const ScopedPaint&) = delete;
  HDC dc() const { return dc_; }
  const RECT& area() const { return paint_.rcPaint; }

 private:
  HWND window_;
  PAINTSTRUCT paint_{};
  HDC dc_;
};

// A PNG picture from the program's "PNG" resources, decoded once. Each size it is drawn at is
// resampled once (premultiplied alpha, a bicubic filter widened to the reduction when it
// shrinks) into a 32-bit bitmap that later draws only blend onto the target.
class CPngPicture {
 public:
  explicit CPngPicture(UINT resourceId);
  ~CPngPicture();
  CPngPicture(const CPngPicture&) = delete;
  CPngPicture& operator=(const CPngPicture&) = delete;
  bool Loaded() const { return width_ > 0; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Draws the picture scaled into `target`, blended over what is there.
  void Draw(HDC dc, const RECT& target) const;

 private:
  struct Scaled {
    int width;
    int height;
    HBITMAP bitmap;
  };
  HBITMAP ScaledBitmap(int width, int height) const;

  int width_ = 0;
  int height_ = 0;
  std::vector<unsigned char> rgba_;  // as decoded: red, green, blue, alpha, rows top down
  mutable std::vector<Scaled> scaled_;  // the sizes drawn so far, most recent last
};

// The picture of a PNG resource, decoded on its first use and kept for the rest of the process:
// every control showing it shares one copy. UI thread only.
const CPngPicture& SharedPicture(UINT resourceId);
