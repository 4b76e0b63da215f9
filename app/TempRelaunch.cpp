/*
 * Copies the running executable into a folder under the temporary folder and starts the copy with
 * this process's own command line. A process whose path already contains the copy folder's name
 * counts as the copy and goes on. When the usual folder cannot take the file, a folder with a
 * random suffix is tried. The caller may wait for the copy and receive its exit code.
 */
#include "app/TempRelaunch.h"

#include <windows.h>
#include <shlobj.h>

#include <cstdio>

#include "common/UniqueHandle.h"
#include "system/FileHelpers.h"
#include "system/WorkFolder.h"

namespace {

const wchar_t kCopyFolder[] = L"TavoUnInstaller";

bool CreateFolderWithParents(const std::wstring& folder) {
  int rc = ::SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  return rc == ERROR_SUCCESS || rc == ERROR_ALREADY_EXISTS || rc == ERROR_FILE_EXISTS;
}

bool CopyInto(const std::wstring& exe, const std::wstring& folder) {
  CreateFolderWithParents(folder);
  return ::CopyFileW(exe.c_str(), (folder + L"\\TavoInstaller.exe").c_str(), FALSE) != FALSE;
}

}  // namespace

RelaunchResult RelaunchFromTemporaryCopy(bool waitForCopy, int& copyExitCode) {
  wchar_t exe[MAX_PATH + 1] = {};
  DWORD length = ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
  // A length of MAX_PATH means the path was cut short, so no copy is made from it.
  if (length == 0 || length >= MAX_PATH) return RelaunchResult::Failed;
  std::wstring exePath(exe, length);
  if (exePath.find(kCopyFolder) != std::wstring::npos) return RelaunchResult::AlreadyCopy;

  const std::wstring tempFolder = TempFolder();

  std::wstring folder = tempFolder + L"\\" + kCopyFolder;
  if (!CopyInto(exePath, folder)) {
    // The usual folder may hold a copy that is still running: use a fresh one.
    folder = tempFolder + L"\\" + kCopyFolder + L"_" + RandomSuffix();
    CopyInto(exePath, folder);
  }

  std::wstring copy = folder + L"\\TavoInstaller.exe";
  // CreateProcessW may write into the command line it is given, so the text is held in a writable
  // string.
  std::wstring commandLine = ::GetCommandLineW();
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(copy.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
    std::printf("CreateProcess failed (%d).\n", static_cast<int>(::GetLastError()));
    return RelaunchResult::Failed;
  }
  UniqueHandle processHandle(process.hProcess), threadHandle(process.hThread);
  if (waitForCopy) {
    ::WaitForSingleObject(processHandle.get(), INFINITE);
    DWORD code = 0;
    // -1, the value of kExitFailed, is passed on when the copy's exit code cannot be read.
    copyExitCode = ::GetExitCodeProcess(processHandle.get(), &code) ? static_cast<int>(code) : -1;
  }
  return RelaunchResult::Started;
}
