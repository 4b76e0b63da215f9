// Text operations on wide strings: replacement and the program's case-insensitive comparison.
// Letter case is ignored for A-Z only: keys, switches, file endings and URL schemes are ASCII,
// and an ASCII-only rule gives the same answer on every Windows locale.
#pragma once
#include <string>
#include <string_view>

// Replaces every occurrence of `from` in `text` by `to` (placeholders such as "[AppName]").
void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to);

bool EqualsNoCase(std::wstring_view a, std::wstring_view b);
bool StartsWithNoCase(std::wstring_view text, std::wstring_view start);
bool EndsWithNoCase(std::wstring_view text, std::wstring_view ending);
