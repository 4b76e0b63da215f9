// Line breaking for the texts the installer lays out itself. Japanese, Chinese and Thai are
// written without blanks between words: their lines may break between any two characters,
// except that closing punctuation (and the marks that belong to the character before them)
// never starts a line and an opening bracket never ends one; a Latin word among them is not
// split unless it is longer than a line.
#pragma once
#include <functional>
#include <string>
#include <vector>

// The width of a text in pixels, as the drawing font measures it.
using TextWidthFn = std::function<int(const std::wstring&)>;

// Characters a line must not start with: closing punctuation and brackets, small kana, the
// iteration and prolonged-sound marks, Thai vowel and tone marks.
bool CannotStartLine(wchar_t c);
// Characters a line must not end with: opening brackets and quotes.
bool CannotEndLine(wchar_t c);

// The lines of `text` no wider than `width`, broken between any characters under the rules
// above; blanks at a break are dropped, the text's own line breaks are kept. A character wider
// than the width makes a line of its own.
std::vector<std::wstring> BreakLinesAnywhere(const std::wstring& text, int width, const TextWidthFn& measure);
