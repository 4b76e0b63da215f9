#include "ui/ScreenLayout.h"

#include <cwchar>

#include "ui/Drawing.h"

namespace {

constexpr int kLargeWidth = 2561;
constexpr int kLargeHeight = 1921;
// The large variant is drawn at least at this scale, in percent of 96 DPI.
constexpr int kLargeScalePercent = 150;

}  // namespace

ScreenLayout ChooseScreenLayout(int width, int height, int dpi) {
  ScreenLayout layout;
  layout.smallScreen = width < kLargeWidth || height < kLargeHeight;
  if (layout.smallScreen || dpi <= 0) return layout;
  // Rounded down, so that the zoomed window never exceeds the 150 % size.
  const int zoom = kLargeScalePercent * 96 / dpi;
  if (zoom > 100) layout.zoomPercent = zoom;
  return layout;
}

HFONT ZoomDialog(HWND dialog, int percent) {
  if (percent <= 100) return nullptr;
  SetWindowZoom(dialog, percent);
  HFONT zoomed = nullptr;
  LOGFONTW font{};
  HFONT templateFont = reinterpret_cast<HFONT>(::SendMessageW(dialog, WM_GETFONT, 0, 0));
  if (templateFont && ::GetObjectW(templateFont, sizeof(font), &font)) {
    font.lfHeight = ::MulDiv(font.lfHeight, percent, 100);
    font.lfWidth = 0;
    zoomed = ::CreateFontIndirectW(&font);
  }
  // Every control keeps its place in the template, zoomed.
  for (HWND child = ::GetWindow(dialog, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    RECT r{};
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    int height = r.bottom - r.top;
    // A drop-down list's window height is the height of its open list.
    wchar_t className[16] = {};
    ::GetClassNameW(child, className, 16);
    RECT dropped{};
    if (_wcsicmp(className, L"ComboBox") == 0 && ::SendMessageW(child, CB_GETDROPPEDCONTROLRECT, 0,
                                                                reinterpret_cast<LPARAM>(&dropped)))
      height = dropped.bottom - dropped.top;
    if (zoomed) ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(zoomed), FALSE);
    ::SetWindowPos(child, nullptr, ::MulDiv(r.left, percent, 100), ::MulDiv(r.top, percent, 100),
                   ::MulDiv(r.right - r.left, percent, 100), ::MulDiv(height, percent, 100),
                   SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (zoomed) ::SendMessageW(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(zoomed), FALSE);
  RECT window{}, client{};
  ::GetWindowRect(dialog, &window);
  ::GetClientRect(dialog, &client);
  const int width = window.right - window.left - client.right + ::MulDiv(client.right, percent, 100);
  const int height = window.bottom - window.top - client.bottom + ::MulDiv(client.bottom, percent, 100);
  ::SetWindowPos(dialog, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  return zoomed;
}

ScrollBarsNeeded ChooseScrollBars(int contentWidth, int contentHeight, int viewWidth, int viewHeight, int barWidth,
                                  int barHeight) {
  ScrollBarsNeeded bars;
  // One bar can make room short for the other: twice settles it.
  for (int round = 0; round < 2; ++round) {
    bars.vertical = contentHeight > viewHeight - (bars.horizontal ? barHeight : 0);
    bars.horizontal = contentWidth > viewWidth - (bars.vertical ? barWidth : 0);
  }
  return bars;
}
