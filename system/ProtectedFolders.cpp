/*
 * Decides whether a folder must never be removed by comparing it with drive and share roots, shell
 * and environment folders, profile roots and the inside of the Windows folder. Both the folder and
 * every candidate go through Resolved, so comparisons are between full paths with trailing
 * separators trimmed, ignoring case.
 */
#include "system/ProtectedFolders.h"

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <vector>

#include "common/PathUtil.h"
#include "common/StringUtil.h"

namespace {

std::wstring Resolved(const std::wstring& path) {
  std::wstring full = FullPath(path);
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  return full;
}

std::wstring ShellFolder(int csidl) {
  wchar_t path[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
  return Resolved(path);
}

std::wstring EnvironmentFolder(const wchar_t* name) {
  wchar_t value[MAX_PATH] = {};
  DWORD length = ::GetEnvironmentVariableW(name, value, MAX_PATH);
  // A value too long for the buffer yields empty, and empty entries are skipped in the comparisons
  // below.
  if (length == 0 || length >= MAX_PATH) return {};
  return Resolved(value);
}

std::wstring ProfilesFolder() {
  // The parent of the user's own profile: "C:\Users" on every supported Windows.
  std::wstring profile = ShellFolder(CSIDL_PROFILE);
  return profile.empty() ? std::wstring() : Resolved(SplitParentLeaf(profile).first);
}

}  // namespace

bool IsProtectedFolder(const std::wstring& folder) {
  const std::wstring path = Resolved(folder);
  // A path that cannot be resolved is treated as protected.
  if (path.empty()) return true;
  // The root test is also run with a separator appended, since the trimming in Resolved may have
  // removed the one a root form needs.
  if (::PathIsRootW(path.c_str()) || ::PathIsRootW((path + L"\\").c_str()) || ::PathIsUNCServerShareW(path.c_str()))
    return true;
  const std::wstring profiles = ProfilesFolder();
  const std::vector<std::wstring> exact = {
      ShellFolder(CSIDL_PROGRAM_FILES),        ShellFolder(CSIDL_PROGRAM_FILESX86),
      ShellFolder(CSIDL_PROGRAM_FILES_COMMON), ShellFolder(CSIDL_PROGRAM_FILES_COMMONX86),
      EnvironmentFolder(L"ProgramW6432"),      EnvironmentFolder(L"CommonProgramW6432"),
      ShellFolder(CSIDL_WINDOWS),              ShellFolder(CSIDL_SYSTEM),
      ShellFolder(CSIDL_SYSTEMX86),            ShellFolder(CSIDL_COMMON_APPDATA),
      ShellFolder(CSIDL_PROFILE),              profiles};
  for (const std::wstring& protectedFolder : exact) {
    if (!protectedFolder.empty() && EqualsNoCase(path, protectedFolder)) return true;
  }
  // Any profile root, not only this user's: "C:\Users\<name>".
  if (!profiles.empty()) {
    auto [parent, leaf] = SplitParentLeaf(path);
    // With profiles at "C:\Users", "C:\Users\someone" has that parent and is protected, while
    // "C:\Users\someone\Docs" is not caught here.
    if (!leaf.empty() && EqualsNoCase(Resolved(parent), profiles)) return true;
  }
  // Inside the Windows folder nothing belongs to a product of ours.
  const std::wstring windows = ShellFolder(CSIDL_WINDOWS);
  // The trailing separator keeps a sibling such as "C:\Windows2" from counting as inside
  // "C:\Windows".
  if (!windows.empty() && StartsWithNoCase(path, windows + L"\\")) return true;
  return false;
}
