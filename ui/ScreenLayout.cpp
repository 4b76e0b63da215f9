#include "ui/ScreenLayout.h"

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
