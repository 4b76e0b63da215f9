// The main window paints its first frame in one pass, asking each button and text to print
// itself into a bitmap (WM_PRINTCLIENT). A control printed that way must show exactly the
// pixels it paints into its own window, or the first frame differs from the settled window.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/CustomControls.h"
#include "ui/DialogBase.h"

namespace {

const wchar_t kHostClass[] = L"TavoPrintedControlsHost";

// A parent that colours its statics white and hands owner-draw calls back to the controls, as
// the installer's dialogs do.
LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      SetTextColor(reinterpret_cast<HDC>(wParam), RGB(51, 51, 51));
      SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
      return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
    case WM_DRAWITEM: {
      auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
      if (CWindowSubclass::FromHandle(item->hwndItem)) return SendMessageW(item->hwndItem, kReflectedDrawItem, wParam, lParam);
      break;
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// The control's client area as 32-bit pixels, from `source` (the control's own device context,
// or a memory one it printed into).
std::vector<DWORD> Pixels(HDC source, int width, int height) {
  std::vector<DWORD> pixels(static_cast<size_t>(width) * height);
  HDC memory = CreateCompatibleDC(source);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(source, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, source, 0, 0, SRCCOPY);
  GdiFlush();
  memcpy(pixels.data(), bits, pixels.size() * sizeof(DWORD));
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  return pixels;
}

class PrintedControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW host{};
    host.lpfnWndProc = HostProc;
    host.hInstance = GetModuleHandleW(nullptr);
    host.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    host.lpszClassName = kHostClass;
    RegisterClassW(&host);
    parent_ = CreateWindowExW(0, kHostClass, L"printed controls", WS_POPUP | WS_BORDER, 40, 40, 420, 250, nullptr,
                              nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(parent_, nullptr);
    font_ = CreateFontW(-13, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma");
  }
  void TearDown() override {
    if (parent_) DestroyWindow(parent_);
    if (font_) DeleteObject(font_);
  }

  HWND Child(const wchar_t* className, const wchar_t* text, DWORD style, int y, int width, int height, int id) {
    HWND child = CreateWindowExW(0, className, text, WS_CHILD | WS_VISIBLE | style, 20, y, width, height, parent_,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return child;
  }

  HWND parent_ = nullptr;
  HFONT font_ = nullptr;
};

}  // namespace

TEST_F(PrintedControlsTest, PrintedControlsMatchTheirOwnPaint) {
  CCustomMainButtonCtrlT mainButton, disabledButton;
  CCustomButtonCtrlT button;
  CCustomImageCheckCtrlT check, unchecked;
  CCustomImageCheckCtrlT textLink{CCustomImageCheckCtrlT::Mode::kText};
  CHyperLink taggedText;
  taggedText.SetTagMode(true);
  struct Case {
    const wchar_t* name;
    HWND window;
  };
  const std::vector<Case> cases = {
      {L"main button", Child(L"Button", L"Install Now", BS_PUSHBUTTON, 10, 140, 32, 101)},
      {L"disabled main button", Child(L"Button", L"Install Now", BS_PUSHBUTTON | WS_DISABLED, 46, 140, 32, 102)},
      {L"button", Child(L"Button", L"Customize", BS_PUSHBUTTON, 82, 110, 26, 103)},
      {L"ticked check box", Child(L"Button", L"I accept the terms", BS_AUTOCHECKBOX, 112, 300, 20, 104)},
      {L"empty check box", Child(L"Button", L"Always open files", BS_AUTOCHECKBOX, 134, 300, 20, 105)},
      {L"drawn text", Child(L"Static", L"Learn more...", SS_NOTIFY, 156, 120, 18, 106)},
      {L"text with a link", Child(L"Static", L"Read the notes <a>here</a>", SS_NOTIFY, 176, 300, 36, 107)},
      {L"plain text", Child(L"Static", L"Install to:", SS_LEFT | SS_NOPREFIX, 214, 200, 18, 108)},
  };
  ASSERT_TRUE(mainButton.Attach(cases[0].window));
  ASSERT_TRUE(disabledButton.Attach(cases[1].window));
  ASSERT_TRUE(button.Attach(cases[2].window));
  ASSERT_TRUE(check.Attach(cases[3].window));
  check.SetChecked(true);
  ASSERT_TRUE(unchecked.Attach(cases[4].window));
  textLink.SetClickAction(CCustomImageCheckCtrlT::ClickAction::kNotifyParent);
  ASSERT_TRUE(textLink.Attach(cases[5].window));
  ASSERT_TRUE(taggedText.Attach(cases[6].window));

  ShowWindow(parent_, SW_SHOWNOACTIVATE);
  RedrawWindow(parent_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RECT client{};
    GetClientRect(c.window, &client);
    HDC own = GetDC(c.window);
    const std::vector<DWORD> painted = Pixels(own, client.right, client.bottom);
    // Printed into a bitmap of a colour no control uses, so that a pixel it leaves out shows.
    HDC memory = CreateCompatibleDC(own);
    HBITMAP canvas = CreateCompatibleBitmap(own, client.right, client.bottom);
    HGDIOBJ old = SelectObject(memory, canvas);
    HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255));
    FillRect(memory, &client, magenta);
    DeleteObject(magenta);
    SendMessageW(c.window, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT);
    const std::vector<DWORD> printed = Pixels(memory, client.right, client.bottom);
    SelectObject(memory, old);
    DeleteObject(canvas);
    DeleteDC(memory);
    ReleaseDC(c.window, own);

    size_t differing = 0;
    for (size_t i = 0; i < painted.size(); ++i)
      if ((painted[i] & 0xFFFFFF) != (printed[i] & 0xFFFFFF)) ++differing;
    EXPECT_EQ(differing, 0u) << "of " << painted.size() << " pixels";
    // The control did paint something of its own (not only the white of the parent).
    size_t white = 0;
    for (DWORD pixel : painted)
      if ((pixel & 0xFFFFFF) == 0xFFFFFF) ++white;
    EXPECT_LT(white, painted.size());
  }
}
