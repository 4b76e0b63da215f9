// The installer's window driven from the keyboard alone, the way a Windows user expects it to
// behave: key presses are sent as input to the real window (which holds the keyboard focus),
// and what they did is read back from its controls. Enter presses the focused button, or the
// default button when the focus is elsewhere, and never toggles a check box; Space toggles
// check boxes and presses buttons; Escape and Alt+F4 close as the close button does; Tab
// follows the order the window shows its controls in; the agreement keeps its place when the
// focus comes to it; the focus frame of the main button stands out from the button.
#include <gtest/gtest.h>

#include <windows.h>
#include <richedit.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "WizardWalk.h"
#include "resources/resource.h"

using namespace wizard_walk;

namespace {

HWND FocusOf(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

int FocusId(HWND window) { return GetDlgCtrlID(FocusOf(window)); }

HWND Viewer(HWND window) { return FindWindowExW(window, nullptr, L"RICHEDIT50W", nullptr); }

// One key press (with modifiers held) as keyboard input to the window that has the focus.
void Press(HWND window, WORD key, std::initializer_list<WORD> modifiers = {}) {
  SetForegroundWindow(window);
  std::vector<INPUT> inputs;
  auto add = [&](WORD vk, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    inputs.push_back(input);
  };
  for (WORD modifier : modifiers) add(modifier, false);
  add(key, false);
  add(key, true);
  for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it) add(*it, true);
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  // The window handles the keys in its own time.
  Sleep(400);
}

// Tab until the focus is on `id` (a bounded number of presses); true when it got there.
bool TabTo(HWND window, int id) {
  for (int i = 0; i < 20 && FocusId(window) != id; ++i) Press(window, VK_TAB);
  return FocusId(window) == id;
}

bool Checked(HWND window, int id) { return SendMessageW(GetDlgItem(window, id), BM_GETCHECK, 0, 0) == BST_CHECKED; }

double Luminance(COLORREF color) {
  auto channel = [](int value) {
    double v = value / 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(GetRValue(color)) + 0.7152 * channel(GetGValue(color)) + 0.0722 * channel(GetBValue(color));
}

double Contrast(COLORREF a, COLORREF b) {
  double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct KeyboardRun : WizardRun {
  HWND LaunchWelcome() {
    ShowLanguageList(false);
    if (!Start(json::array({ManifestRoute(ManifestSetupItem("AlphaSetup.exe", "Alpha", "/q"))}))) return nullptr;
    HWND shown = Launch();
    if (shown) WaitUntil([&] { return Visible(shown, IDC_ACCEPT_EULA) && FocusId(shown) == IDC_ACCEPT_EULA; }, 10000);
    return shown;
  }
  // The uninstall welcome of a product that is not installed, its Uninstall Now focused (null
  // when the window or that focus did not come).
  HWND LaunchUninstallWelcome() {
    if (!Start(json::array())) return nullptr;
    HWND shown = LaunchUninstall(L"Tavo Player");
    if (!shown || !WaitUntil([&] { return FocusId(shown) == IDC_MAIN_BUTTON; }, 10000)) return nullptr;
    return shown;
  }
  // Closes the window as the user would and waits for the run to end.
  void Close() {
    CloseInstallerWindow(*program, window);
    EXPECT_FALSE(program->Wait(60000).timedOut);
  }
  bool Installing() const { return Visible(window, IDC_PROGRESS_BAR) || Contains(Log(), L"Install path :"); }
};

}  // namespace

// The accept box has the focus at the start: Enter leaves it unticked (and the default button,
// Install Now, is disabled); Space ticks it; Enter then presses the default button.
TEST(KeyboardTest, EnterNeverTogglesAndPressesTheDefaultButton) {
  KeyboardRun run;
  HWND window = run.LaunchWelcome();
  ASSERT_NE(nullptr, window);
  ASSERT_EQ(IDC_ACCEPT_EULA, FocusId(window));

  Press(window, VK_RETURN);
  EXPECT_FALSE(Checked(window, IDC_ACCEPT_EULA)) << "Enter does not toggle";
  EXPECT_FALSE(Enabled(window, IDC_MAIN_BUTTON));
  EXPECT_FALSE(run.Installing());

  Press(window, VK_SPACE);
  ASSERT_TRUE(WaitUntil([&] { return Checked(window, IDC_ACCEPT_EULA) && Enabled(window, IDC_MAIN_BUTTON); }, 5000))
      << "Space toggles";
  Press(window, VK_SPACE);
  ASSERT_TRUE(WaitUntil([&] { return !Checked(window, IDC_ACCEPT_EULA); }, 5000)) << "and toggles back";
  Press(window, VK_SPACE);
  ASSERT_TRUE(WaitUntil([&] { return Checked(window, IDC_ACCEPT_EULA); }, 5000));

  Press(window, VK_RETURN);
  EXPECT_TRUE(Checked(window, IDC_ACCEPT_EULA)) << "Enter does not toggle";
  EXPECT_TRUE(WaitUntil([&] { return run.Installing(); }, 30000)) << "the default button was pressed";
  run.Close();
}

// Enter and Space on a focused button press that button, not the default one.
TEST(KeyboardTest, EnterAndSpacePressTheFocusedButton) {
  {
    SCOPED_TRACE("Customize on the welcome screen");
    KeyboardRun run;
    HWND window = run.LaunchWelcome();
    ASSERT_NE(nullptr, window);
    Press(window, VK_SPACE);
    ASSERT_TRUE(WaitUntil([&] { return Enabled(window, IDC_MAIN_BUTTON); }, 5000));
    ASSERT_TRUE(TabTo(window, IDC_CUSTOMIZE));
    Press(window, VK_RETURN);
    Press(window, VK_SPACE);
    Sleep(1500);
    EXPECT_FALSE(run.Installing()) << "Customize is no Install Now";
    EXPECT_TRUE(Visible(window, IDC_INSTALL_FOLDER)) << "the options stay open on the welcome screen";
    ASSERT_TRUE(TabTo(window, IDC_MAIN_BUTTON));
    Press(window, VK_RETURN);
    EXPECT_TRUE(WaitUntil([&] { return run.Installing(); }, 30000)) << "Install Now has the focus";
    run.Close();
  }
  for (WORD key : {WORD{VK_RETURN}, WORD{VK_SPACE}}) {
    SCOPED_TRACE(key == VK_RETURN ? "Enter on the minimise button" : "Space on the minimise button");
    KeyboardRun run;
    HWND window = run.LaunchUninstallWelcome();
    ASSERT_NE(nullptr, window);
    ASSERT_TRUE(TabTo(window, IDC_MINIMIZE_BUTTON));
    Press(window, key);
    EXPECT_TRUE(WaitUntil([&] { return IsIconic(window) != FALSE; }, 5000)) << "the window is minimised";
    Sleep(1000);
    EXPECT_FALSE(Contains(run.Log(), L"UnInstall begin")) << "no uninstallation started";
    ShowWindow(window, SW_RESTORE);
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(run.program->Wait(30000).timedOut);
  }
}

// Escape and Alt+F4 are the close button: on the welcome screen of an installation they ask
// first (Cancel keeps the window), on the uninstall welcome they close at once.
TEST(KeyboardTest, EscapeAndAltF4CloseAsTheCloseButtonDoes) {
  {
    KeyboardRun run;
    HWND window = run.LaunchWelcome();
    ASSERT_NE(nullptr, window);
    Press(window, VK_ESCAPE);
    HWND confirm = WaitForPopup(*run.program, window, 10000);
    ASSERT_NE(nullptr, confirm) << "Escape asks";
    EXPECT_EQ(TableText(144), MessageBoxText(confirm));
    Answer(confirm, IDCANCEL);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(confirm); }, 10000));
    EXPECT_FALSE(run.program->Ended(500));
    Press(window, VK_F4, {VK_MENU});
    confirm = WaitForPopup(*run.program, window, 10000);
    ASSERT_NE(nullptr, confirm) << "Alt+F4 asks";
    Answer(confirm, IDOK);
    RunResult result = run.program->Wait(30000);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(kFailed, result.exitCode);
  }
  for (WORD key : {WORD{VK_ESCAPE}, WORD{VK_F4}}) {
    SCOPED_TRACE(key == VK_ESCAPE ? "Escape on the uninstall welcome" : "Alt+F4 on the uninstall welcome");
    KeyboardRun run;
    HWND window = run.LaunchUninstallWelcome();
    ASSERT_NE(nullptr, window);
    if (key == VK_F4) {
      Press(window, VK_F4, {VK_MENU});
    } else {
      Press(window, VK_ESCAPE);
    }
    RunResult result = run.program->Wait(30000);
    EXPECT_FALSE(result.timedOut) << "closed without a question";
    EXPECT_FALSE(Contains(run.Log(), L"UnInstall begin"));
  }
}

// Tab goes through the welcome screen in the order it shows its controls: the header's
// buttons, the agreement, the accept box, Customize and Install Now on one row, then the
// options area top to bottom; Shift+Tab goes back.
TEST(KeyboardTest, TabFollowsTheVisualOrder) {
  KeyboardRun run;
  HWND window = run.LaunchWelcome();
  ASSERT_NE(nullptr, window);
  Press(window, VK_SPACE);  // Install Now takes the focus only when it is enabled
  const int kViewer = -2;
  const std::vector<int> expected = {IDC_CUSTOMIZE,      IDC_MAIN_BUTTON, IDC_BROWSE_FOLDER, IDC_IMPROVEMENT,
                                     IDC_LEARN_MORE,     IDC_FILE_ASSOC,  IDC_MINIMIZE_BUTTON, IDC_CLOSE_BUTTON,
                                     kViewer,            IDC_ACCEPT_EULA};
  std::vector<int> seen;
  for (size_t i = 0; i < expected.size(); ++i) {
    Press(window, VK_TAB);
    HWND focus = FocusOf(window);
    seen.push_back(focus && focus == Viewer(window) ? kViewer : GetDlgCtrlID(focus));
  }
  EXPECT_EQ(expected, seen);
  Press(window, VK_TAB, {VK_SHIFT});
  EXPECT_EQ(Viewer(window), FocusOf(window)) << "Shift+Tab goes back";
  run.Close();
}

// The agreement scrolled down with a part of it selected: tabbing into it keeps both.
TEST(KeyboardTest, AgreementKeepsItsPlaceWhenTheFocusComes) {
  KeyboardRun run;
  HWND window = run.LaunchWelcome();
  ASSERT_NE(nullptr, window);
  HWND viewer = Viewer(window);
  ASSERT_NE(nullptr, viewer);
  ASSERT_TRUE(WaitUntil([&] { return SendMessageW(viewer, WM_GETTEXTLENGTH, 0, 0) > 1000; }, 10000));
  SendMessageW(viewer, EM_SETSEL, 40, 60);
  SendMessageW(viewer, EM_LINESCROLL, 0, 8);
  const LRESULT firstLine = SendMessageW(viewer, EM_GETFIRSTVISIBLELINE, 0, 0);
  ASSERT_GT(firstLine, 0);
  ASSERT_TRUE(TabTo(window, IDC_CLOSE_BUTTON));
  Press(window, VK_TAB);
  ASSERT_EQ(viewer, FocusOf(window));
  const LRESULT selection = SendMessageW(viewer, EM_GETSEL, 0, 0);
  EXPECT_EQ(40, LOWORD(selection));
  EXPECT_EQ(60, HIWORD(selection));
  EXPECT_EQ(firstLine, SendMessageW(viewer, EM_GETFIRSTVISIBLELINE, 0, 0)) << "the viewer did not scroll";
  run.Close();
}

// The focused main button shows a frame of at least 3:1 against the button's own fill, read from
// the screen.
TEST(KeyboardTest, FocusFrameStandsOutFromTheButton) {
  KeyboardRun run;
  HWND window = run.LaunchUninstallWelcome();
  ASSERT_NE(nullptr, window);
  HWND button = GetDlgItem(window, IDC_MAIN_BUTTON);
  // Away from the mouse: the hover colours are not the case here.
  SetCursorPos(0, 0);
  RedrawWindow(button, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  Sleep(500);
  RECT r{};
  GetWindowRect(button, &r);
  HDC screen = GetDC(nullptr);
  // The fill beside the text, and the frame's row 4 pixels inside the top edge (it is drawn 3
  // pixels inside, dotted).
  const COLORREF fill = GetPixel(screen, r.left + 9, (r.top + r.bottom) / 2);
  double best = 1.0;
  for (int x = r.left + 8; x < r.right - 8; ++x) best = std::max(best, Contrast(fill, GetPixel(screen, x, r.top + 4)));
  ReleaseDC(nullptr, screen);
  EXPECT_GE(best, 3.0) << "fill " << std::hex << fill;
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_FALSE(run.program->Wait(30000).timedOut);
}
