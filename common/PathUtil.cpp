/*
 * Builds and checks Windows path text: joins a folder and a name within a MAX_PATH buffer through
 * the shell's append, splits off the leaf, forms an absolute path, and decides whether a name or
 * relative path stays plain. IsRelativePathBelow runs IsPlainName on each segment, which in turn
 * rejects device names through IsDeviceName.
 */
#include "common/PathUtil.h"

#include <windows.h>
#include <shlwapi.h>

#include <cwchar>

#include "common/InstallLog.h"
#include "common/StringUtil.h"

std::wstring PathJoin(const std::wstring& folder, const std::wstring& name) {
  // Leading separators of the name are skipped, so "\bin" joins as "bin".
  size_t skip = 0;
  while (skip < name.size() && (name[skip] == L'\\' || name[skip] == L'/')) ++skip;
  wchar_t buffer[MAX_PATH] = {};
  // The folder must leave room for its terminator in the buffer; a longer folder fails without
  // being copied.
  bool fits = folder.size() < MAX_PATH;
  if (fits) {
    folder.copy(buffer, folder.size());
    fits = ::PathAppendW(buffer, name.c_str() + skip) != FALSE;
  }
  if (!fits) {
    LogError(L"path too long to join: %s + %s", folder.c_str(), name.c_str());
    return {};
  }
  return buffer;
}

std::pair<std::wstring, std::wstring> SplitParentLeaf(const std::wstring& path) {
  std::wstring trimmed = path;
  if (!trimmed.empty() && trimmed.back() == L'\\') trimmed.pop_back();
  size_t cut = trimmed.rfind(L'\\');
  if (cut == std::wstring::npos) return {trimmed, std::wstring()};
  return {trimmed.substr(0, cut + 1), trimmed.substr(cut + 1)};
}

std::wstring FullPath(const std::wstring& path) {
  if (path.empty()) return {};
  // The first call returns the size needed including the terminator; the second returns the length
  // without it, so a length at or above the size is taken as failure.
  DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return {};
  std::wstring full(needed, L'\0');
  DWORD length = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return {};
  full.resize(length);
  return full;
}

bool IsDeviceName(const std::wstring& name) {
  // The platform ignores what follows the first dot, and spaces before it.
  std::wstring base = name.substr(0, name.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"})
    if (EqualsNoCase(base, device)) return true;
  // Only four-letter names reach this check, so "COM1" is a device and "COM10" is not.
  if (base.size() == 4 && (StartsWithNoCase(base, L"COM") || StartsWithNoCase(base, L"LPT"))) {
    // Superscript one, two and three count as digits here too.
    wchar_t digit = base[3];
    return (digit >= L'0' && digit <= L'9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
  }
  return false;
}

bool IsPlainName(const std::wstring& name, size_t maxLength) {
  if (name.empty() || name.size() > maxLength || name == L"." || name == L"..") return false;
  for (wchar_t c : name) {
    if (c < 0x20 || c == 0x7F || wcschr(L"\\/:*?\"<>|", c)) return false;
  }
  if (name.back() == L'.' || name.back() == L' ') return false;
  return !IsDeviceName(name);
}

bool IsRelativePathBelow(const std::wstring& path) {
  if (path.empty()) return false;
  size_t start = 0;
  // The loop also runs for the text after the last separator, so a trailing or doubled separator
  // yields an empty segment; e.g. "a\b\" fails on its empty last segment.
  while (start <= path.size()) {
    size_t end = path.find_first_of(L"\\/", start);
    if (end == std::wstring::npos) end = path.size();
    if (!IsPlainName(path.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}
