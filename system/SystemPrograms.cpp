/*
 * Joins the system folder and a file name, giving empty when GetSystemDirectoryW fails or the path
 * would not fit in its buffer.
 */
#include "system/SystemPrograms.h"

#include <windows.h>

std::wstring SystemProgramPath(const std::wstring& fileName) {
  wchar_t folder[MAX_PATH] = {};
  UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  std::wstring path(folder, length);
  if (path.back() != L'\\') path.push_back(L'\\');
  return path + fileName;
}
