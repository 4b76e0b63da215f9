/*
 * Placeholder replacement for user-visible text.
 */
#include "ui/UiText.h"

#include <windows.h>

void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to) {
  if (from.empty()) return;
  // The search resumes past the inserted text, so "&" to "&&" does not loop forever.
  for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}
