// Lines broken between any characters (Japanese, Chinese, Thai): where a line may break, the
// punctuation that must stay with the character before it, Latin words and the text's own
// line breaks. Every character is 10 pixels wide here, so a width of 50 holds five.
#include <gtest/gtest.h>

#include "ui/LineBreaking.h"

namespace {

int TenPerCharacter(const std::wstring& text) { return static_cast<int>(text.size()) * 10; }

}  // namespace

TEST(LineBreaking, BreaksBetweenCharactersButNeverBeforeClosingPunctuation) {
  struct Case {
    const char* name;
    std::wstring text;
    int width;
    std::vector<std::wstring> lines;
  } cases[] = {
      {"full lines of kana", L"\u3042\u3044\u3046\u3048\u304A\u304B\u304D", 50,
       {L"\u3042\u3044\u3046\u3048\u304A", L"\u304B\u304D"}},
      // The full stop would start the second line: the character before it goes along.
      {"full stop at the break", L"\u3042\u3044\u3046\u3048\u304A\u3002\u304B", 50,
       {L"\u3042\u3044\u3046\u3048", L"\u304A\u3002\u304B"}},
      {"comma at the break", L"\u3042\u3044\u3046\u3048\u304A\u3001\u304B", 50,
       {L"\u3042\u3044\u3046\u3048", L"\u304A\u3001\u304B"}},
      // An opening bracket never ends a line.
      {"opening bracket at the end", L"\u3042\u3044\u3046\u3048\u300C\u304B\u300D", 50,
       {L"\u3042\u3044\u3046\u3048", L"\u300C\u304B\u300D"}},
      {"Latin word kept whole", L"\u3042\u3044\u3046Tavo", 50, {L"\u3042\u3044\u3046", L"Tavo"}},
      {"word longer than a line", L"Installer", 50, {L"Insta", L"ller"}},
      {"blank at the break", L"\u3042\u3044\u3046\u3048\u304A \u304B", 50, {L"\u3042\u3044\u3046\u3048\u304A", L"\u304B"}},
      {"own line breaks", L"\u3042\r\n\u3044", 50, {L"\u3042", L"\u3044"}},
      // Nothing may break before the width: the line breaks where it is full.
      {"punctuation all along", L"\u3042\u3002\u3002\u3002\u3002\u3002\u3002", 50,
       {L"\u3042\u3002\u3002\u3002\u3002", L"\u3002\u3002"}},
      {"narrower than a character", L"\u3042\u3044", 5, {L"\u3042", L"\u3044"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.lines, BreakLinesAnywhere(c.text, c.width, TenPerCharacter));
  }
}
