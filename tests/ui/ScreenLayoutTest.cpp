// The main window's variant for the screen it opens on: the small-screen flag at the
// 2561 x 1921 boundary, and the zoom of the large variant at each monitor scale. The scroll
// bars of a list: only where its content does not fit.
#include <gtest/gtest.h>

#include "ui/ScreenLayout.h"

TEST(ScreenLayout, ScreenSizeAndScaleChooseTheVariant) {
  struct Case {
    int width, height, dpi;
    bool smallScreen;
    int zoom;
  } cases[] = {
      {1920, 1080, 96, true, 100},   // a common screen
      {2560, 1600, 96, true, 100},   // one pixel too narrow
      {2561, 1920, 96, true, 100},   // one pixel too low
      {2560, 2560, 96, true, 100},   // tall but narrow
      {2561, 1921, 96, false, 150},  // the smallest large screen
      {3840, 2160, 96, false, 150},  // 4K at 100 %: drawn as large as at 150 %
      {5120, 2880, 120, false, 120}, // 125 %: zoomed up to the 150 % size
      {3840, 2160, 144, false, 100}, // 150 % is large enough already
      {3840, 2160, 192, false, 100}, // never shrunk
      {3840, 2160, 0, false, 100},   // no scale known: left as it is
      {0, 0, 96, true, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.dpi << " DPI");
    ScreenLayout layout = ChooseScreenLayout(c.width, c.height, c.dpi);
    EXPECT_EQ(c.smallScreen, layout.smallScreen);
    EXPECT_EQ(c.zoom, layout.zoomPercent);
  }
}

TEST(ScreenLayout, ScrollBarsShowOnlyWhereTheContentDoesNotFit) {
  struct Case {
    const char* name;
    int contentWidth, contentHeight;
    bool horizontal, vertical;
  } cases[] = {
      // A view of 100 x 100 pixels; each bar takes 10.
      {"fits", 100, 100, false, false},
      {"too high only: the vertical bar leaves room enough", 90, 300, false, true},
      {"too high, and the vertical bar takes the room the rows needed", 95, 300, true, true},
      {"too wide only", 300, 90, true, false},
      {"too wide, and the horizontal bar hides the last row", 300, 95, true, true},
      {"too wide and too high", 300, 300, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScrollBarsNeeded bars = ChooseScrollBars(c.contentWidth, c.contentHeight, 100, 100, 10, 10);
    EXPECT_EQ(c.horizontal, bars.horizontal);
    EXPECT_EQ(c.vertical, bars.vertical);
  }
}
