// The process starts with the system's controls; the visual-styles context serves the windows
// the UI thread makes after it is activated (the main window's later controls and popups).
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include "ui/VisualStyles.h"

namespace {

// Only the common controls of version 6 answer BCM_GETIDEALSIZE.
bool IsVersionSixButton() {
  HWND button = ::CreateWindowExW(0, L"Button", L"Close", WS_POPUP | BS_PUSHBUTTON, 0, 0, 80, 24, nullptr, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
  EXPECT_NE(button, nullptr);
  SIZE ideal{};
  const bool versionSix = ::SendMessageW(button, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal)) != 0;
  ::DestroyWindow(button);
  return versionSix;
}

TEST(VisualStylesTest, WindowsMadeBeforeHaveTheSystemControlsAndWindowsMadeAfterTheVersionSixOnes) {
  EXPECT_FALSE(IsVersionSixButton()) << "the process manifest must not bring the common controls";
  EXPECT_EQ(::GetModuleHandleW(L"comctl32.dll"), nullptr);
  UseVisualStyles();
  UseVisualStyles();  // a second call keeps the one activation
  RegisterCommonControls();
  EXPECT_TRUE(IsVersionSixButton());
  HWND progress = ::CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_POPUP, 0, 0, 80, 10, nullptr, nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr);
  EXPECT_NE(progress, nullptr);
  ::DestroyWindow(progress);
}

}  // namespace
