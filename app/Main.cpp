// The program's entry: parse the run options, decide whether this process may run, move
// uninstall and daemon runs to a temporary copy, then run the main window until it ends.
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
#include "engine/SharedComponentRule.h"
#include "system/DelayImports.h"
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

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  LoadDllsFromTheSystemFolderOnly();
  SetDelayImportFailureHandler(LogMissingSystemFunction);
  RunSettings& settings = Settings();
  ParseCommandLine(::GetCommandLineW(), settings, ExcludedApps());
  // The id names the working folder, where the log, the manifest and the setups go: anything
  // but a plain folder name could put them anywhere. Nothing is written for a refused id.
  if (!IsUsableInstallId(settings.installId)) {
    std::wstring text = L"The install id \"" + settings.installId.substr(0, 300) + L"\" is not a plain folder name.";
    LogError(L"%s", text.c_str());
    if (!settings.silent) ShowStartupMessage(text);
    return kExitFailed;
  }
  if (!settings.silent && !settings.uninstallMode) ReadClipboardHandoff(settings);

  if (settings.uninstallMode) {
    if (settings.target.empty()) return kExitOk;
    std::wstring hubName;
    if (IsSharedComponentTarget(settings.target) && SharedComponentUninstallRefused(settings.target, hubName)) {
      std::wstring text = LoadUiString(IDS_SHARED_COMPONENT_IN_USE);
      ReplaceAll(text, L"[AppName]", hubName);
      ShowStartupMessage(text);
      return kExitOk;
    }
  }

  if (settings.daemon && !::IsWindow(settings.hubWindow)) return kExitOk;

  if (settings.uninstallMode || settings.daemon) {
    // The hub watches a daemon run through its window messages; the caller of an uninstall
    // only has the exit code, so this process waits for the copy and passes its code on. A
    // copy that could not be started is a failed uninstall, not a successful one.
    int copyExitCode = kExitOk;
    const bool wait = settings.uninstallMode != FALSE;
    switch (RelaunchFromTemporaryCopy(wait, copyExitCode)) {
      case RelaunchResult::AlreadyCopy: break;
      case RelaunchResult::Started: return wait ? copyExitCode : kExitOk;
      case RelaunchResult::Failed: return wait ? kExitFailed : kExitOk;
    }
  }

  // Lives until the process ends: its existence is what tells a second start to stay away.
  UniqueHandle instanceMutex;
  if (!settings.silent && !settings.uninstallMode && settings.mutexCheck) {
    ::SetLastError(ERROR_SUCCESS);
    instanceMutex.reset(::CreateMutexW(nullptr, FALSE, L"TavoInstaller_Mutex"));
    if (!instanceMutex || ::GetLastError() != ERROR_SUCCESS) {
      ShowStartupMessage(LoadUiString(IDS_ANOTHER_INSTANCE));
      return kExitOk;
    }
  }

  // One run per install id: a second silent run waits (bounded) for the first, which shares
  // its working folder. An interactive start takes the lock when it is free and otherwise goes
  // on: a person is watching, and the instance mutex above keeps interactive runs apart.
  UniqueHandle runLock = LockRunWorkFolder(settings.installId, settings.silent ? RunWorkFolderWaitMs() : 0);
  if (!runLock && settings.silent) {
    if (CreateRunWorkFolder() && InstallLog::OpenLogFile(RunWorkFolder())) {
      LogError(L"Another run with install id %s did not end within %lu seconds; this run ends.",
               settings.installId.c_str(), RunWorkFolderWaitMs() / 1000);
      InstallLog::CloseLogFile();
    }
    return kExitFailed;
  }

  ScopedCom com(COINIT_APARTMENTTHREADED);

  if (settings.layout) {
    // An administrator's layout has no window and installs nothing: it ends with its own code.
    CreateRunWorkFolder();
    InstallLog::OpenLogFile(RunWorkFolder());
    LogDebug(L"%s", ::GetCommandLineW());
    const int layoutResult = RunLayout(settings.layoutFolder);
    InstallLog::CloseLogFile();
    return layoutResult;
  }

  int result;
  bool restartNeeded;
  {
    CMainDlg mainWindow;
    HWND window = mainWindow.Create(nullptr);
    if (!window) return kExitFailed;
    ::SetWindowLongPtrW(window, GWL_STYLE, ::GetWindowLongPtrW(window, GWL_STYLE) | WS_SYSMENU);
    result = RunMessageLoop(window);
    restartNeeded = mainWindow.RestartNeeded();
  }
  if (restartNeeded) result = kExitRebootRequired;
  return ExitCodeOverride() != 0 ? ExitCodeOverride() : result;
}

// std::terminate is reached only through a fault. libstdc++'s default handler prints the
// exception's demangled type to a console this window program does not have, and brings a
// 46 KB demangler along; the program ends the same way without it.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
