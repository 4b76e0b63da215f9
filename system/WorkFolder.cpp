#include "system/WorkFolder.h"

#include <windows.h>
#include <shlobj.h>

#include "common/RunSettings.h"
#include "common/TextConvert.h"

std::wstring TempFolder() {
  wchar_t temp[MAX_PATH + 1] = {};
  DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
  if (length == 0 || length > MAX_PATH) return {};
  std::wstring folder(temp, length);
  while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  return folder;
}

std::wstring RunWorkFolder() {
  std::wstring folder = TempFolder();
  if (!folder.empty()) folder.push_back(L'\\');
  return folder + L"TavoInstaller\\" + Settings().installId;
}

bool CreateRunWorkFolder() {
  std::wstring folder = RunWorkFolder();
  ::SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  DWORD a = ::GetFileAttributesW(folder.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

UniqueHandle LockRunWorkFolder(const std::wstring& installId, DWORD timeoutMs) {
  // What two runs must not share is the working folder (%TEMP%\TavoInstaller\<id>): the lock is
  // named after it, so runs with another TEMP (another user, or tests side by side) never wait.
  const std::wstring folder = ToLowerWide(TempFolder() + L"\\TavoInstaller\\" + installId);
  unsigned long long hash = 14695981039346656037ull;  // FNV-1a over the folder's UTF-16 units
  for (wchar_t c : folder) {
    hash ^= static_cast<unsigned long long>(c);
    hash *= 1099511628211ull;
  }
  std::wstring name = FormatWide(L"Local\\TavoInstaller_Run_%08lx%08lx", static_cast<unsigned long>(hash >> 32),
                                 static_cast<unsigned long>(hash & 0xffffffffu));
  UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, name.c_str()));
  if (!mutex) return {};
  DWORD wait = ::WaitForSingleObject(mutex.get(), timeoutMs);
  // An abandoned lock belonged to a run that died: its folder is free now.
  if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) return {};
  return mutex;
}

DWORD RunWorkFolderWaitMs() {
  wchar_t text[16] = {};
  DWORD n = ::GetEnvironmentVariableW(L"TAVO_SAME_ID_WAIT_MS", text, ARRAYSIZE(text));
  if (n > 0 && n < ARRAYSIZE(text)) {
    wchar_t* end = nullptr;
    unsigned long value = wcstoul(text, &end, 10);
    if (end && *end == 0) return static_cast<DWORD>(value);
  }
  return 10 * 60 * 1000;
}
