// How large the main window (and every popup it opens) is drawn on the screen it opens on. Its
// dialog-unit layout already follows the monitor's scale; on a very large screen (at least
// 2561 x 1921 pixels) shown at a low scale it would still cover a small corner of it, so that
// screen gets the large variant: the same layout zoomed until the window is at least as large
// as at 150 % scale, which keeps it at about the share of the screen it has on a common full-HD
// screen at 100 %.
#pragma once
#include <windows.h>

struct ScreenLayout {
  bool smallScreen = true;  // narrower than 2561 or lower than 1921 pixels
  int zoomPercent = 100;    // applied on top of the monitor's scale
};

// `width` and `height` in physical pixels, `dpi` the monitor's (96 at 100 %).
ScreenLayout ChooseScreenLayout(int width, int height, int dpi);

// Zooms a dialog just made from its template by `percent`: every control's place and size, the
// dialog font and the client area (the top-left corner stays), and records the zoom for the
// drawing code (WindowDpi). Returns the zoomed dialog font, which the caller keeps for the
// dialog's life; nothing happens at 100 % or less.
HFONT ZoomDialog(HWND dialog, int percent);

// The scroll bars a view needs for content of `contentWidth` x `contentHeight` pixels in a
// client area of `viewWidth` x `viewHeight` without bars: a bar shows only when the content
// does not fit, taking into account the room the other bar takes (`barWidth` of a vertical
// bar, `barHeight` of a horizontal one).
struct ScrollBarsNeeded {
  bool horizontal = false;
  bool vertical = false;
};
ScrollBarsNeeded ChooseScrollBars(int contentWidth, int contentHeight, int viewWidth, int viewHeight, int barWidth,
                                  int barHeight);
