#include "common/PathUtil.h"

#include <windows.h>
#include <shlwapi.h>

#include <cwchar>

#include "common/InstallLog.h"
#include "common/StringUtil.h"

std::wstring PathJoin(const std::wstring& folder, const std::wstring& name) {
  size_t skip = 0;
  while (skip < name.size() && (name[skip] == L'\\' || name[skip] == L'/')) ++skip;
  wchar_t buffer[MAX_PATH] = {};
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

namespace {

bool IsDeviceName(const std::wstring& name) {
  // The stem before the first dot decides: "nul.txt" opens the null device too.
  std::wstring stem = name.substr(0, name.find(L'.'));
  while (!stem.empty() && stem.back() == L' ') stem.pop_back();
  static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (const wchar_t* device : kDevices) {
    if (EqualsNoCase(stem, device)) return true;
  }
  if (stem.size() == 4 && (StartsWithNoCase(stem, L"COM") || StartsWithNoCase(stem, L"LPT"))) {
    // COM1-COM9 and LPT1-LPT9, and the superscript digits Windows also accepts.
    wchar_t digit = stem[3];
    return (digit >= L'1' && digit <= L'9') || digit == 0x00B9 || digit == 0x00B2 || digit == 0x00B3;
  }
  return false;
}

}  // namespace

bool IsPlainFileName(const std::wstring& name) {
  if (name.empty() || name.size() > 255 || name == L"." || name == L"..") return false;
  for (wchar_t c : name) {
    if (c < 0x20 || wcschr(L"\\/:*?\"<>|", c)) return false;
  }
  if (name.back() == L'.' || name.back() == L' ') return false;
  return !IsDeviceName(name);
}

bool IsRelativePathBelow(const std::wstring& path) {
  if (path.empty()) return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of(L"\\/", start);
    if (end == std::wstring::npos) end = path.size();
    if (!IsPlainFileName(path.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}
