#include "system/WorkFolder.h"

#include <windows.h>
#include <shlobj.h>

#include "common/RunSettings.h"

std::wstring RunWorkFolder() {
  wchar_t temp[MAX_PATH + 1] = {};
  DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
  std::wstring folder(temp, length > MAX_PATH ? 0 : length);
  if (!folder.empty() && folder.back() != L'\\') folder.push_back(L'\\');
  return folder + L"TavoInstaller\\" + Settings().installId;
}

bool CreateRunWorkFolder() {
  std::wstring folder = RunWorkFolder();
  ::SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  DWORD a = ::GetFileAttributesW(folder.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}
