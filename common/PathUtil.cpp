#include "common/PathUtil.h"

#include <windows.h>
#include <shlwapi.h>

#include "common/InstallLog.h"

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
