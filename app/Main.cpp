// The program's entry: parse the run options, decide whether this process may run, move
// uninstall and daemon runs to a temporary copy, then run the main window until it ends, and
// write the run's result file when the administrator asked for one.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "app/ExitCodes.h"
#include "app/TempRelaunch.h"
#include "common/InstallLog.h"
#include "common/RunSettings.h"
#include "common/StringUtil.h"
#include "common/TextConvert.h"
#include "common/UniqueHandle.h"
#include "engine/LayoutDriver.h"
#include "engine/RunOutcome.h"
#include "engine/SharedComponentRule.h"
#include "system/DelayImports.h"
#include "system/FileHelpers.h"
#include "system/WorkFolder.h"
#include "resources/resource.h"
#include "ui/MainDlg.h"
#include "ui/VisualStyles.h"
#include "common/StringTable.h"

namespace {

const wchar_t kMessageCaption[] = L"Tavo Installer";

bool IsSharedComponentTarget(const std::wstring& target) {
  if (target == L"all" || target.empty() || target[0] == L'{' || target[0] == L'[') return false;
  return target == L"Tavo Common" || target == L"Tavo Common VL";
}

// The installer is often started from a Downloads folder, where anyone may have put a DLL named
// like a system one: from here on, DLLs are loaded from the system folder only. Looked up by name:
// Windows 7 has it only with an update.
void LoadDllsFromTheSystemFolderOnly() {
  using SetDirectoriesFn = BOOL(WINAPI*)(DWORD);
  auto set = reinterpret_cast<SetDirectoriesFn>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
  if (set && set(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
  // Without it, at least the current folder leaves the search order.
  ::SetDllDirectoryW(L"");
}

void LogMissingSystemFunction(const wchar_t* dll, const char* function) {
  LogError(L"The system function %s of %s cannot be loaded from the system folder", AnsiToWide(function).c_str(), dll);
}

void ShowStartupMessage(const std::wstring& text) {
  UseVisualStyles();
  ::MessageBoxW(nullptr, text.c_str(), kMessageCaption, MB_OK);
}

}  // namespace

namespace {

// A path the administrator typed, made absolute against the folder the run started in (a copy
// started for an uninstall or the hub resolves it the same way). Empty stays empty.
std::wstring AbsolutePath(const std::wstring& path) {
  if (path.empty()) return path;
  DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  DWORD length = ::GetFullPathNameW(path.c_str(), size, &full[0], nullptr);
  if (length == 0 || length >= size) return path;
  full.resize(length);
  return full;
}

std::wstring ParentFolder(const std::wstring& path) {
  size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

// /log: the run's log goes to the administrator's file, its folders made first. When that
// cannot be, the usual log says why and the run ends.
bool OpenAdministratorLog(const RunSettings& settings) {
  if (settings.logFile.empty()) return true;
  const std::wstring folder = ParentFolder(settings.logFile);
  DWORD error = ERROR_SUCCESS;
  if (!folder.empty() && !CreateFolderTree(folder)) {
    error = ::GetLastError();
  } else if (InstallLog::UseLogFile(settings.logFile, error)) {
    return true;
  }
  if (CreateRunWorkFolder()) InstallLog::OpenLogFile(RunWorkFolder());
  LogError(L"The log file %s cannot be written (error %lu): the run ends.", settings.logFile.c_str(), error);
  return false;
}

// /result: the run's outcome, written whole or not at all.
void WriteRunResult(const RunSettings& settings, int exitCode, bool restartNeeded, ULONGLONG startTick) {
  if (settings.resultFile.empty()) return;
  const ULONGLONG now = ::GetTickCount64();
  const std::string text = RunResultJson(exitCode, restartNeeded, static_cast<double>(now - startTick) / 1000.0,
                                         RunOutcome().components(), now);
  const std::wstring folder = ParentFolder(settings.resultFile);
  DWORD error = ERROR_SUCCESS;
  if (!folder.empty() && !CreateFolderTree(folder)) {
    error = ::GetLastError();
  } else if (ReplaceFileWhole(settings.resultFile, text, error)) {
    LogInfo(L"The run's result (exit code %d) was written to %s.", exitCode, settings.resultFile.c_str());
    return;
  }
  LogError(L"The result file %s cannot be written (error %lu).", settings.resultFile.c_str(), error);
}

struct RunEnd {
  int exitCode = kExitOk;
  bool restartNeeded = false;
  // A copy of this program ran the run and wrote its result.
  bool copyReported = false;
};

RunEnd Ended(int exitCode) {
  RunEnd end;
  end.exitCode = exitCode;
  return end;
}

RunEnd RunInstaller(RunSettings& settings) {
  // The id names the working folder, where the log, the manifest and the setups go: anything
  // but a plain folder name could put them anywhere. Nothing is written for a refused id.
  if (!IsUsableInstallId(settings.installId)) {
    std::wstring text = L"The install id \"" + settings.installId.substr(0, 300) + L"\" is not a plain folder name.";
    LogError(L"%s", text.c_str());
    if (!settings.silent) ShowStartupMessage(text);
    return Ended(kExitFailed);
  }
  if (!settings.silent && !settings.uninstallMode) ReadClipboardHandoff(settings);

  if (settings.uninstallMode) {
    if (settings.target.empty()) return Ended(kExitOk);
    std::wstring hubName;
    if (IsSharedComponentTarget(settings.target) && SharedComponentUninstallRefused(settings.target, hubName)) {
      std::wstring text = LoadUiString(IDS_SHARED_COMPONENT_IN_USE);
      ReplaceAll(text, L"[AppName]", hubName);
      ShowStartupMessage(text);
      return Ended(kExitOk);
    }
  }

  if (settings.daemon && !::IsWindow(settings.hubWindow)) return Ended(kExitOk);

  if (settings.uninstallMode || settings.daemon) {
    // The hub watches a daemon run through its window messages; the caller of an uninstall
    // only has the exit code, so this process waits for the copy and passes its code on. A
    // copy that could not be started is a failed uninstall, not a successful one.
    int copyExitCode = kExitOk;
    const bool wait = settings.uninstallMode != FALSE;
    switch (RelaunchFromTemporaryCopy(wait, copyExitCode)) {
      case RelaunchResult::AlreadyCopy: break;
      case RelaunchResult::Started: {
        RunEnd end = Ended(wait ? copyExitCode : kExitOk);
        end.copyReported = true;
        return end;
      }
      case RelaunchResult::Failed: return Ended(wait ? kExitFailed : kExitOk);
    }
  }

  // Lives until the process ends: its existence is what tells a second start to stay away.
  static UniqueHandle instanceMutex;
  if (!settings.silent && !settings.uninstallMode && settings.mutexCheck) {
    ::SetLastError(ERROR_SUCCESS);
    instanceMutex.reset(::CreateMutexW(nullptr, FALSE, L"TavoInstaller_Mutex"));
    if (!instanceMutex || ::GetLastError() != ERROR_SUCCESS) {
      ShowStartupMessage(LoadUiString(IDS_ANOTHER_INSTANCE));
      return Ended(kExitOk);
    }
  }

  if (!OpenAdministratorLog(settings)) return Ended(kExitFailed);

  // One run per install id: a second silent run waits (bounded) for the first, which shares
  // its working folder. An interactive start takes the lock when it is free and otherwise goes
  // on: a person is watching, and the instance mutex above keeps interactive runs apart.
  static UniqueHandle runLock;
  runLock = LockRunWorkFolder(settings.installId, settings.silent ? RunWorkFolderWaitMs() : 0);
  if (!runLock && settings.silent) {
    if (CreateRunWorkFolder() && InstallLog::OpenLogFile(RunWorkFolder())) {
      LogError(L"Another run with install id %s did not end within %lu seconds; this run ends.",
               settings.installId.c_str(), RunWorkFolderWaitMs() / 1000);
    }
    return Ended(kExitFailed);
  }

  ScopedCom com(COINIT_APARTMENTTHREADED);

  if (settings.layout) {
    // An administrator's layout has no window and installs nothing: it ends with its own code.
    CreateRunWorkFolder();
    InstallLog::OpenLogFile(RunWorkFolder());
    LogDebug(L"%s", ::GetCommandLineW());
    return Ended(RunLayout(settings.layoutFolder));
  }

  RunEnd end;
  {
    CMainDlg mainWindow;
    HWND window = mainWindow.Create(nullptr);
    if (!window) return Ended(kExitFailed);
    ::SetWindowLongPtrW(window, GWL_STYLE, ::GetWindowLongPtrW(window, GWL_STYLE) | WS_SYSMENU);
    end.exitCode = RunMessageLoop(window);
    end.restartNeeded = mainWindow.RestartNeeded();
  }
  if (end.restartNeeded) end.exitCode = kExitRebootRequired;
  if (ExitCodeOverride() != 0) end.exitCode = ExitCodeOverride();
  return end;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  const ULONGLONG startTick = ::GetTickCount64();
  LoadDllsFromTheSystemFolderOnly();
  SetDelayImportFailureHandler(LogMissingSystemFunction);
  RunSettings& settings = Settings();
  ParseCommandLine(::GetCommandLineW(), settings, ExcludedApps());
  settings.logFile = AbsolutePath(settings.logFile);
  settings.resultFile = AbsolutePath(settings.resultFile);

  const RunEnd end = RunInstaller(settings);
  if (!end.copyReported) WriteRunResult(settings, end.exitCode, end.restartNeeded, startTick);
  InstallLog::CloseLogFile();
  return end.exitCode;
}

// std::terminate is reached only through a fault. libstdc++'s default handler prints the
// exception's demangled type to a console this window program does not have, and brings a
// 46 KB demangler along; the program ends the same way without it.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
