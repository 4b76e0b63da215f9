#include "ui/UiText.h"

#include <windows.h>

namespace {

// String tables are stored in blocks of 16; the entry is a counted UTF-16 string.
std::wstring LoadFromLanguage(unsigned id, LANGID language) {
  HMODULE module = ::GetModuleHandleW(nullptr);
  HRSRC block = ::FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), language);
  if (!block) return {};
  HGLOBAL loaded = ::LoadResource(module, block);
  const auto* p = static_cast<const WCHAR*>(::LockResource(loaded));
  DWORD size = ::SizeofResource(module, block) / sizeof(WCHAR);
  if (!p) return {};
  const WCHAR* end = p + size;
  for (unsigned i = 0; i < id % 16; ++i) {
    if (p >= end) return {};
    p += 1 + *p;
  }
  if (p >= end || p + 1 + *p > end) return {};
  return std::wstring(p + 1, *p);
}

}  // namespace

std::wstring StartupString(unsigned id) {
  std::wstring text = LoadFromLanguage(id, ::GetUserDefaultUILanguage());
  if (text.empty()) text = LoadFromLanguage(id, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  return text;
}

void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}
