// The main window's template with controls left out and made later: the late controls must be
// what the dialog manager makes from the whole template (class, styles, text, place, font and
// tab order), at 100 % and zoomed for the large-screen layout.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <set>
#include <string>
#include <vector>

#include "resources/resource.h"
#include "ui/DialogTemplate.h"
#include "ui/ScreenLayout.h"

namespace {

INT_PTR CALLBACK PlainDialog(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

struct Control {
  int id;
  std::wstring className, text;
  LONG_PTR style, exStyle;
  RECT place;
  HFONT font;
};

std::vector<Control> Controls(HWND dialog) {
  std::vector<Control> controls;
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    Control c{};
    c.id = GetDlgCtrlID(child);
    wchar_t buffer[256] = {};
    GetClassNameW(child, buffer, 256);
    c.className = buffer;
    GetWindowTextW(child, buffer, 256);
    c.text = buffer;
    c.style = GetWindowLongPtrW(child, GWL_STYLE);
    c.exStyle = GetWindowLongPtrW(child, GWL_EXSTYLE);
    GetWindowRect(child, &c.place);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&c.place), 2);
    c.font = reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0));
    controls.push_back(c);
  }
  return controls;
}

// Compares two dialogs' controls; each dialog's controls must all carry its `font`.
void ExpectSameControls(const std::vector<Control>& whole, HFONT wholeFont, const std::vector<Control>& late,
                        HFONT lateFont) {
  ASSERT_EQ(whole.size(), late.size());
  for (size_t i = 0; i < whole.size(); ++i) {
    SCOPED_TRACE(whole[i].id);
    EXPECT_EQ(whole[i].id, late[i].id) << "tab order";
    EXPECT_EQ(whole[i].className, late[i].className);
    EXPECT_EQ(whole[i].text, late[i].text);
    EXPECT_EQ(whole[i].style, late[i].style);
    EXPECT_EQ(whole[i].exStyle, late[i].exStyle);
    EXPECT_TRUE(EqualRect(&whole[i].place, &late[i].place));
    EXPECT_EQ(wholeFont, whole[i].font);
    EXPECT_EQ(lateFont, late[i].font);
  }
}

// The main window's template, loaded from the test program's copy of the installer's resources.
class DialogTemplateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_BAR_CLASSES};
    ASSERT_TRUE(InitCommonControlsEx(&controls));
    ASSERT_TRUE(dialogTemplate.Load(module, IDD_MAINDLG));
  }

  HMODULE module = GetModuleHandleW(nullptr);
  CDialogTemplate dialogTemplate;
};

}  // namespace

TEST_F(DialogTemplateTest, LateControlsMatchTheWholeTemplate) {
  // The first control, one in the middle with its neighbours, a comctl32 class and the last.
  const std::set<int> later = {IDC_LANGUAGE_LIST, IDC_SCREEN_TITLE, IDC_SECONDARY_TEXT, IDC_PROGRESS_BAR,
                               IDC_STATUS_TEXT, IDC_COMPLETE_BUTTON, IDC_CLOSE_BUTTON, IDC_OFFER_PRIVACY};
  for (int zoom : {100, 150}) {
    SCOPED_TRACE(zoom);
    HWND whole = CreateDialogParamW(module, MAKEINTRESOURCEW(IDD_MAINDLG), nullptr, PlainDialog, 0);
    ASSERT_NE(nullptr, whole);
    HFONT wholeZoomFont = ZoomDialog(whole, zoom);
    const std::vector<DWORD> trimmed = dialogTemplate.Without(later);
    HWND part = CreateDialogIndirectParamW(module, reinterpret_cast<const DLGTEMPLATE*>(trimmed.data()), nullptr,
                                           PlainDialog, 0);
    ASSERT_NE(nullptr, part);
    HFONT partZoomFont = ZoomDialog(part, zoom);
    for (int id : later) EXPECT_EQ(nullptr, GetDlgItem(part, id)) << id;
    EXPECT_EQ(static_cast<int>(later.size()), dialogTemplate.CreateMissing(part, later, zoom, partZoomFont, false));
    EXPECT_EQ(0, dialogTemplate.CreateMissing(part, later, zoom, partZoomFont, false)) << "nothing is made twice";
    // Without a zoom every control carries the template's font, which the dialog reports.
    auto fontOf = [](HWND dialog, HFONT zoomed) {
      return zoomed ? zoomed : reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
    };
    ExpectSameControls(Controls(whole), fontOf(whole, wholeZoomFont), Controls(part), fontOf(part, partZoomFont));
    DestroyWindow(whole);
    DestroyWindow(part);
    if (wholeZoomFont) DeleteObject(wholeZoomFont);
    if (partZoomFont) DeleteObject(partZoomFont);
  }
}

TEST_F(DialogTemplateTest, HiddenLateControlsAreMadeHidden) {
  const std::set<int> later = {IDC_SCREEN_TITLE, IDC_SCREEN_TEXT};  // visible in the template
  const std::vector<DWORD> trimmed = dialogTemplate.Without(later);
  HWND part = CreateDialogIndirectParamW(module, reinterpret_cast<const DLGTEMPLATE*>(trimmed.data()), nullptr,
                                         PlainDialog, 0);
  ASSERT_NE(nullptr, part);
  EXPECT_EQ(2, dialogTemplate.CreateMissing(part, later, 100, nullptr, true));
  for (int id : later) EXPECT_EQ(0, GetWindowLongPtrW(GetDlgItem(part, id), GWL_STYLE) & WS_VISIBLE) << id;
  DestroyWindow(part);
}
