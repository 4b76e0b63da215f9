/*
 * Converts text between UTF-8 or the ANSI code page and the program's UTF-16, checks UTF-8 by
 * hand, formats printf-style wide text and lowercases. Each conversion asks the platform for the
 * needed length first, then converts into a string of exactly that size. An empty input, or a
 * length query that fails, gives an empty string rather than an error, so callers cannot tell
 * failure from empty text.
 */
#include "common/TextConvert.h"

#include <windows.h>

#include <cstdarg>
#include <cwchar>
#include <vector>

namespace {

std::wstring ToWide(UINT codePage, DWORD flags, std::string_view text) {
  if (text.empty()) return {};
  // With a null buffer and size 0 the call returns only the number of UTF-16 units needed, so
  // `out` is sized exactly and carries no terminator of its own.
  int n = ::MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string FromWide(UINT codePage, std::wstring_view text) {
  if (text.empty()) return {};
  // Same two-call pattern as ToWide: the first call measures in bytes, the second fills `out`.
  int n = ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

std::wstring Utf8ToWide(std::string_view text) { return ToWide(CP_UTF8, 0, text); }
std::string WideToUtf8(std::wstring_view text) { return FromWide(CP_UTF8, text); }
std::wstring AnsiToWide(std::string_view text) { return ToWide(CP_ACP, 0, text); }
std::string WideToAnsi(std::wstring_view text) { return FromWide(CP_ACP, text); }

bool IsValidUtf8(std::string_view text) {
  // Read as unsigned bytes so the comparisons against 0x80 and the masks work for lead bytes above
  // 0x7F.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0, n = text.size();
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) { ++i; continue; }
    size_t len;
    unsigned int cp;
    // The lead byte gives the sequence length and its payload bits; continuation bytes (10xxxxxx)
    // or 0xF8 and above are rejected here as leads.
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return false;
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      // Each continuation adds 6 bits: for C3 A9, cp starts as 0x03 and becomes (0x03 << 6) | 0x29
      // = 0xE9.
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Rejects overlong forms: C0 80 decodes to 0, which is below 0x80, so a 2-byte encoding of it
    // fails.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
    // Values past the Unicode range and the UTF-16 surrogate block are not valid scalar values in
    // UTF-8.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::wstring FormatWideV(const wchar_t* format, va_list args) {
  if (!format) return {};
  va_list counting;
  // The counting pass consumes a va_list, so it gets its own copy and `args` stays usable for the
  // real formatting below.
  va_copy(counting, args);
  int n = _vscwprintf(format, counting);
  va_end(counting);
  if (n <= 0) return {};
  // One extra unit leaves room for the terminator _vsnwprintf writes; the resize then drops it.
  std::wstring out(static_cast<size_t>(n) + 1, L'\0');
  _vsnwprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::wstring FormatWide(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring out = FormatWideV(format, args);
  va_end(args);
  return out;
}

std::wstring ToLowerWide(std::wstring_view text) {
  std::wstring out(text);
  // Uses the platform's locale-aware lowercase mapping, unlike the A-Z-only rule of the NoCase
  // comparisons.
  if (!out.empty()) ::CharLowerBuffW(out.data(), static_cast<DWORD>(out.size()));
  return out;
}
