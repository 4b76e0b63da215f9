/*
 * Looks up a shell folder's path by CSIDL, giving empty when SHGetFolderPathW fails.
 */
#include "system/ShellFolder.h"

#include <windows.h>
#include <shlobj.h>

std::wstring ShellFolderPath(int csidl) {
  wchar_t path[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
  return path;
}
