/*
 * Compares and rewrites wide strings with ASCII-only case folding: only A to Z are lowered, and
 * every other character must match exactly.
 */
#include "common/StringUtil.h"

namespace {

wchar_t LowerAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + (L'a' - L'A')) : c; }

bool EqualNoCase(const wchar_t* a, const wchar_t* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace

void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to) {
  // An empty `from` would match at every position and never finish.
  if (from.empty()) return;
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // scanned again. For example, "a" becomes "aa" once per original "a".
  for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && EqualNoCase(a.data(), b.data(), a.size());
}

bool StartsWithNoCase(std::wstring_view text, std::wstring_view start) {
  return start.size() <= text.size() && EqualNoCase(text.data(), start.data(), start.size());
}

bool EndsWithNoCase(std::wstring_view text, std::wstring_view ending) {
  // For example, "Setup.EXE" ends with ".exe". An ending longer than the text is refused before
  // any pointer arithmetic is done.
  return ending.size() <= text.size() && EqualNoCase(text.data() + (text.size() - ending.size()), ending.data(),
                                                       ending.size());
}
