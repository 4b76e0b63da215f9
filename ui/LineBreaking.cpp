/*
 * Breaks text into lines of a given pixel width for scripts that have no blanks between words.
 * Character pairs that CannotStartLine or CannotEndLine forbid are never split, and Latin words
 * are kept whole where they fit. BreakLinesAnywhere measures growing prefixes through the caller's
 * function, then backs the break up until it meets these rules.
 */
#include "ui/LineBreaking.h"

#include <cwchar>

namespace {

// Only ASCII letters and digits count as a word's characters.
bool IsLatin(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9'); }
// Takes in the ideographic space as well as the ASCII blanks.
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == 0x3000; }

}  // namespace

bool CannotStartLine(wchar_t c) {
  // Japanese and Chinese closing punctuation and brackets, small kana, marks; their ASCII kin.
  static const wchar_t kClosing[] =
      L"\u3001\u3002\uFF0C\uFF0E\uFF1A\uFF1B\uFF01\uFF1F\u30FB\uFF09\u300D\u300F\u3011\u3009\u300B\u3015\uFF3D"
      L"\uFF5D\u30FC\u3005\u309D\u309E\u30FD\u30FE\u3041\u3043\u3045\u3047\u3049\u3063\u3083\u3085\u3087\u308E"
      L"\u30A1\u30A3\u30A5\u30A7\u30A9\u30C3\u30E3\u30E5\u30E7\u30EE\u30F5\u30F6\u2019\u201D\u2026"
      L".,:;!?)]}%";
  // wcschr also finds the terminating null, so without the c != 0 test a null character would
  // count as listed.
  if (c != 0 && std::wcschr(kClosing, c)) return true;
  // Thai vowel and tone marks above and below their consonant.
  return c == 0x0E31 || (c >= 0x0E34 && c <= 0x0E3A) || (c >= 0x0E47 && c <= 0x0E4E);
}

bool CannotEndLine(wchar_t c) {
  static const wchar_t kOpening[] = L"\uFF08\u300C\u300E\u3010\u3008\u300A\u3014\uFF3B\uFF5B\u2018\u201C([{";
  return c != 0 && std::wcschr(kOpening, c) != nullptr;
}

std::vector<std::wstring> BreakLinesAnywhere(const std::wstring& text, int width, const TextWidthFn& measure) {
  std::vector<std::wstring> lines;
  size_t start = 0;
  const size_t size = text.size();
  while (start < size) {
    const size_t newline = text.find(L'\n', start);
    const size_t paragraphEnd = newline == std::wstring::npos ? size : newline;
    size_t end = start;
    while (end < paragraphEnd && measure(text.substr(start, end + 1 - start)) <= width) ++end;
    if (end == paragraphEnd) {
      std::wstring line = text.substr(start, end - start);
      // Drops the carriage return of a CRLF line end.
      if (!line.empty() && line.back() == L'\r') line.pop_back();
      lines.push_back(line);
      start = newline == std::wstring::npos ? size : newline + 1;
      continue;
    }
    // Not even one character fits: the line takes that character anyway, so the loop always
    // advances.
    if (end == start) {
      end = start + 1;  // one character wider than the line
    } else if (!IsBlank(text[end])) {
      const size_t fits = end;
      // Breaking inside a Latin word moves the break to the word's start. For example, if "ab
      // cdefg" fits five characters, end lands on "e", backs up to "c" and gives "ab" then
      // "cdefg". A word that starts the line is split where the line is full.
      if (IsLatin(text[end]) && IsLatin(text[end - 1])) {
        size_t word = end;
        while (word > start && IsLatin(text[word - 1])) --word;
        if (word > start) end = word;
      }
      while (end > start + 1 && (CannotStartLine(text[end]) || CannotEndLine(text[end - 1]))) --end;
      // Nothing allowed before the width: the line breaks where it is full.
      if (CannotStartLine(text[end]) || CannotEndLine(text[end - 1])) end = fits;
    }
    std::wstring line = text.substr(start, end - start);
    while (!line.empty() && IsBlank(line.back())) line.pop_back();
    lines.push_back(line);
    // Blanks that follow the break are skipped, but never past the paragraph's end.
    start = end;
    while (start < paragraphEnd && IsBlank(text[start])) ++start;
  }
  return lines;
}
