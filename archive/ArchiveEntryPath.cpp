#include "archive/ArchiveEntryPath.h"

#include <windows.h>

#include "common/PathUtil.h"

namespace {

wchar_t LowerAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + (L'a' - L'A')) : c; }

}  // namespace

std::wstring ToBackslashes(std::wstring name) {
  for (wchar_t& c : name) {
    if (c == L'/') c = L'\\';
  }
  return name;
}

bool IsSafeEntryName(const std::wstring& name) {
  if (name.empty() || name[0] == L'\\') return false;  // rooted or UNC
  if (name.find(L':') != std::wstring::npos) return false;  // drive letter or alternate stream
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find(L'\\', start);
    if (end == std::wstring::npos) end = name.size();
    if (name.compare(start, end - start, L"..") == 0) return false;
    start = end + 1;
  }
  return true;
}

bool ResolveEntryTarget(const std::wstring& outputFolder, const std::wstring& name, std::wstring& target) {
  target.clear();
  if (outputFolder.empty() || !IsSafeEntryName(name)) return false;
  std::wstring base = FullPath(outputFolder);
  if (base.empty()) return false;
  if (base.back() != L'\\') base.push_back(L'\\');
  // The lexical test above covers the known forms; resolving with the system's own rules and
  // checking the prefix also covers whatever the platform normalises (device names, trailing dots).
  std::wstring full = FullPath(base + name);
  if (full.size() + 1 == base.size()) full.push_back(L'\\');  // "." or "./": the folder itself
  if (full.size() < base.size()) return false;
  for (size_t i = 0; i < base.size(); ++i) {
    if (LowerAscii(full[i]) != LowerAscii(base[i])) return false;
  }
  target = full;
  return true;
}
