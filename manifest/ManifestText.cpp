/*
 * Text helpers for the manifest: trimming, decimal parsing into int and 64-bit values with range
 * limits, splitting, substring tests and slash conversion. Each function reads its input and
 * returns a new value, with no shared state.
 */
#include "manifest/ManifestText.h"

#include <windows.h>

#include <climits>

namespace {

// Removes every repetition of the character at both ends, e.g. ";;a;" gives "a".
std::wstring_view TrimChar(std::wstring_view text, wchar_t c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

}  // namespace

std::wstring TrimManifestText(std::wstring_view text) {
  // Blanks are removed before semicolons, so " ;a; " gives "a", but "; a" gives " a" because the
  // blank sat inside the semicolon.
  return std::wstring(TrimChar(TrimChar(text, L' '), L';'));
}

bool ParseDecimalInt(std::wstring_view text, int& value) {
  size_t i = 0;
  while (i < text.size() && (text[i] == L' ' || (text[i] >= L'\t' && text[i] <= L'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  if (i >= text.size() || text[i] < L'0' || text[i] > L'9') return false;
  long long number = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    number = number * 10 + (text[i] - L'0');
    // INT_MAX + 1 is allowed so that "-2147483648" parses. Stopping as soon as the bound is passed
    // keeps a long digit run from overflowing `number`.
    if (number > static_cast<long long>(INT_MAX) + 1) return false;
  }
  if (negative) number = -number;
  // Catches the positive case, e.g. "2147483648" reaches 2147483648 and is rejected here.
  if (number > INT_MAX || number < INT_MIN) return false;
  value = static_cast<int>(number);
  return true;
}

bool ParseDecimalInt64(std::wstring_view text, long long& value) {
  size_t i = 0;
  while (i < text.size() && (text[i] == L' ' || (text[i] >= L'\t' && text[i] <= L'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  if (i >= text.size() || text[i] < L'0' || text[i] > L'9') return false;
  unsigned long long number = 0;
  const unsigned long long limit = static_cast<unsigned long long>(LLONG_MAX) + (negative ? 1 : 0);
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    unsigned digit = static_cast<unsigned>(text[i] - L'0');
    // Tests before multiplying: number * 10 + digit fits only if number <= (limit - digit) / 10.
    // With limit 9223372036854775807 and number 922337203685477580, digit 7 passes and digit 8
    // fails.
    if (number > (limit - digit) / 10) return false;
    number = number * 10 + digit;
  }
  // Unsigned negation wraps to the two's-complement value, so the magnitude of LLONG_MIN converts
  // without signed overflow.
  value = negative ? static_cast<long long>(0ULL - number) : static_cast<long long>(number);
  return true;
}

// Empty text gives one empty piece, and a trailing separator gives a trailing empty piece.
std::vector<std::wstring> SplitText(std::wstring_view text, wchar_t separator) {
  std::vector<std::wstring> pieces;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    if (end == std::wstring_view::npos) {
      pieces.emplace_back(text.substr(start));
      return pieces;
    }
    pieces.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

bool Contains(std::wstring_view text, std::wstring_view part) {
  return text.find(part) != std::wstring_view::npos;
}

std::wstring WithBackslashes(std::wstring text) {
  for (wchar_t& c : text) {
    if (c == L'/') c = L'\\';
  }
  return text;
}
