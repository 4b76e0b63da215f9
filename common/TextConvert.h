// The one place where text changes encoding: UTF-8 (JSON, network) and the ANSI code page
// (a few narrow platform calls) on one side, the program's wide UTF-16 text on the other.
#pragma once
#include <string>
#include <string_view>

std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);
std::wstring AnsiToWide(std::string_view text);
std::string WideToAnsi(std::wstring_view text);

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or truncated sequences).
bool IsValidUtf8(std::string_view text);

// printf-style formatting with the platform's wide rules ("%s" takes a wide string).
std::wstring FormatWide(const wchar_t* format, ...);
std::wstring FormatWideV(const wchar_t* format, va_list args);

std::wstring ToLowerWide(std::wstring_view text);
