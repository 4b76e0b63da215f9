// The licence agreement as the welcome screen shows it in Japanese, read from the real window:
// its lines break between characters where the line is full, not back at the last blank, and
// no line starts with closing punctuation or ends with an opening bracket.
//
// The system's RichEdit decides every break in the viewer; the installer hands it the document
// unchanged, so that what a user selects and copies is the agreement's own text. Windows'
// RichEdit breaks Japanese by these rules itself. The RichEdit of Wine 8 (riched20, wrap.c)
// takes only characters up to U+0020 as break opportunities and goes back to the last of them
// on the line; it splits between other characters only on a line without one, by width alone,
// and consults neither the word-break procedure nor the typography options while it wraps.
// A RichEdit of this process shows first whether the system's control can pass the walk.
#include <gtest/gtest.h>

#include <windows.h>
#include <richedit.h>

#include <algorithm>
#include <string>
#include <vector>

#include "WizardWalk.h"
#include "common/TextConvert.h"
#include "resources/resource.h"
#include "ui/LineBreaking.h"

using namespace wizard_walk;

namespace {

struct ViewerLine {
  std::wstring text;
  LONG firstX = 0;   // the left edge of the line's first character
  LONG lastX = 0;    // the left edge of its last character
  bool endsParagraph = false;
};

LONG LeftOf(HWND viewer, LONG index) {
  // The edit control's form of the message (no pointer), which reaches the other process.
  return static_cast<short>(LOWORD(SendMessageW(viewer, EM_POSFROMCHAR, static_cast<WPARAM>(index), 0)));
}

// The viewer's lines as it laid them out. WM_GETTEXT ends each paragraph with CR LF, where the
// control's character positions count one.
std::vector<ViewerLine> LinesOf(HWND viewer) {
  const std::wstring text = TextOf(viewer);
  std::wstring shown;
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == L'\n' && i > 0 && text[i - 1] == L'\r')) shown += text[i];
  std::vector<LONG> starts;
  const LRESULT count = SendMessageW(viewer, EM_GETLINECOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    const LRESULT start = SendMessageW(viewer, EM_LINEINDEX, static_cast<WPARAM>(i), 0);
    if (start < 0 || static_cast<size_t>(start) >= shown.size()) break;
    starts.push_back(static_cast<LONG>(start));
  }
  std::vector<ViewerLine> lines;
  for (size_t i = 0; i < starts.size(); ++i) {
    const LONG end = i + 1 < starts.size() ? starts[i + 1] : static_cast<LONG>(shown.size());
    ViewerLine line;
    line.text = shown.substr(static_cast<size_t>(starts[i]), static_cast<size_t>(end - starts[i]));
    line.endsParagraph = i + 1 == starts.size() || line.text.back() == L'\r';
    while (!line.text.empty() && (line.text.back() == L'\r' || line.text.back() == L' ')) line.text.pop_back();
    if (line.text.empty()) continue;
    line.firstX = LeftOf(viewer, starts[i]);
    line.lastX = LeftOf(viewer, starts[i] + static_cast<LONG>(line.text.size()) - 1);
    lines.push_back(line);
  }
  return lines;
}

// Whether the system's RichEdit breaks a line of Japanese between its characters when the line
// holds a blank near its start: with breaks only at blanks, the second line starts right after it.
bool RichEditBreaksBetweenJapaneseCharacters() {
  if (!LoadLibraryW(L"msftedit.dll")) return false;
  HWND edit = CreateWindowExW(0, MSFTEDIT_CLASS, L"", WS_POPUP | ES_MULTILINE | ES_READONLY, 0, 0, 200, 300, nullptr,
                              nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!edit) return false;
  // "あ" and a blank, then eighty "あ": several lines wide.
  const std::wstring text = L"\u3042 " + std::wstring(80, L'\u3042');
  SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  const LRESULT second = SendMessageW(edit, EM_LINEINDEX, 1, 0);
  DestroyWindow(edit);
  return second > 2;
}

}  // namespace

TEST(AgreementLinesTest, JapaneseLinesFillTheWidthAndNoneStartsWithClosingPunctuation) {
  if (!RichEditBreaksBetweenJapaneseCharacters())
    GTEST_SKIP() << "the system's RichEdit breaks Japanese lines only at blanks";
  SetRecordedConsent(1);
  ShowLanguageList(true);
  WizardRun run;
  ASSERT_TRUE(run.Start(json::array({ManifestRoute(ManifestSetupItem("AlphaSetup.exe", "Alpha", "/q")),
                                     NoUpdateRoute()})));
  HWND window = run.LaunchWithUpdateCheck();
  ASSERT_NE(nullptr, window);
  HWND viewer = FindWindowExW(window, nullptr, L"RICHEDIT50W", nullptr);
  ASSERT_NE(nullptr, viewer);
  ASSERT_TRUE(ChooseListLanguage(window, L"\u65E5\u672C\u8A9E"));
  // "使用許諾契約", in the Japanese agreement's title.
  ASSERT_TRUE(WaitUntil([&] { return Contains(TextOf(viewer), L"\u4F7F\u7528\u8A31\u8AFE\u5951\u7D04"); }, 10000));

  const std::vector<ViewerLine> lines = LinesOf(viewer);
  ASSERT_GT(lines.size(), 30u);
  // A full-width character's advance, from the first body line (all Japanese at its start).
  const std::wstring& body = lines[1].text;
  ASSERT_GT(body.size(), 2u);
  const LONG start = static_cast<LONG>(SendMessageW(viewer, EM_LINEINDEX, 1, 0));
  const LONG em = LeftOf(viewer, start + 1) - LeftOf(viewer, start);
  ASSERT_GT(em, 4);
  LONG right = 0;
  for (const ViewerLine& line : lines) right = std::max(right, line.lastX + em);
  RECT client{};
  GetClientRect(viewer, &client);
  EXPECT_GE(right, client.right - 3 * em) << "no line comes near the viewer's edge";

  // A line given up early for the rules may end a few characters short, or before a Latin word
  // that does not fit; one that broke back at an earlier blank ends far shorter.
  int full = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const ViewerLine& line = lines[i];
    const std::string shown = WideToUtf8(line.text);
    if (i > 0 && !lines[i - 1].endsParagraph) {
      EXPECT_FALSE(CannotStartLine(line.text.front())) << "line " << i << " starts: " << shown;
    }
    if (line.endsParagraph) continue;
    EXPECT_FALSE(CannotEndLine(line.text.back())) << "line " << i << " ends: " << shown;
    EXPECT_GE(line.lastX, right - 5 * em) << "line " << i << " breaks early: " << shown;
    ++full;
  }
  EXPECT_GT(full, 15) << "the paragraphs wrap";
  CloseInstallerWindow(*run.program, window);
  EXPECT_FALSE(run.program->Wait(60000).timedOut);
}
