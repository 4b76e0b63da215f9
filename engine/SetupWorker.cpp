#include "engine/SetupWorker.h"

#include <shellapi.h>

#include <memory>

#include "common/InstallLog.h"
#include "common/PathUtil.h"
#include "common/ProblemTags.h"
#include "common/TextConvert.h"
#include "engine/SetupOutcome.h"
#include "engine/WindowMessages.h"
#include "system/FileHelpers.h"

namespace {

// The one product whose setup is told where to install.
const wchar_t kTargetDirUpgradeCode[] = L"{55CC0C0C-3340-46ED-9A4E-CE746FB2A0FB}";

std::wstring JoinFolder(const std::wstring& folder, const std::wstring& leaf) {
  return leaf.empty() ? folder : PathJoin(folder, leaf);
}

void PostDone(HWND window, WPARAM kind, LPARAM code) { ::PostMessageW(window, WM_SETUP_DONE, kind, code); }

}  // namespace

std::wstring SetupArguments(const InstallData& data, const std::wstring& parameter, const std::wstring& installFolder,
                            bool installing) {
  std::wstring arguments = parameter;
  if (data.Upgrade_code == kTargetDirUpgradeCode && installing)
    arguments += L" TARGETDIR=\"" + JoinFolder(installFolder, data.InstallFolder) + L"\"";
  return arguments;
}

UniqueHandle StartWorkerThread(LPTHREAD_START_ROUTINE proc, const WorkerStart& start) {
  auto copy = std::make_unique<WorkerStart>(start);
  UniqueHandle thread(::CreateThread(nullptr, 0, proc, copy.get(), 0, nullptr));
  if (thread) copy.release();  // the thread owns it now
  return thread;
}

DWORD WINAPI InstallThreadProc(void* param) {
  std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(param));
  LogDebug(L"InstallThreadProc Enter");
  const InstallData& data = start->step.install_data;
  if (start->step.alreadyPresent) {
    PostDone(start->window, 0, 0);
    return 0;
  }
  if (!FileExists(data.FilePath)) {
    LogDebug(L"setup file not found %s", data.FilePath.c_str());
    PostDone(start->window, 0, -1);
    LogDebug(L"InstallThreadProc Leave");
    return 0;
  }
  ScopedCom com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  LogDebug(L"Installing %s", data.FilePath.c_str());

  std::vector<std::wstring> runs{data.CommandLineParameter};
  if (!data.repairParameter.empty()) runs.push_back(data.repairParameter);
  DWORD exitCode = 0;
  std::vector<int> runCodes;
  for (const std::wstring& parameter : runs) {
    std::wstring arguments = SetupArguments(data, parameter, start->installFolder, start->installing);
    SHELLEXECUTEINFOW sei{};
    sei.cbSize = sizeof(sei);
    sei.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    sei.lpFile = data.FilePath.c_str();
    sei.lpParameters = arguments.c_str();
    sei.nShow = SW_HIDE;
    BOOL started = ::ShellExecuteExW(&sei);
    DWORD error = started ? 0 : ::GetLastError();
    LogDebug(L"sei.lpParameters=%s, sei.lpFile=%s", arguments.c_str(), data.FilePath.c_str());
    if (!started || !sei.hProcess) {
      // A failed start must never read as success, even when the system left no error code.
      if (error == 0) error = ERROR_FILE_NOT_FOUND;
      LogDebug(L"ShellExecuteEx Failed, ErrorCode=%d", static_cast<int>(error));
      ProblemTags::Add(L"ShellExecuteEx failed");
      PostDone(start->window, 0, static_cast<LPARAM>(error));
      return 0;
    }
    UniqueHandle process(sei.hProcess);
    ::WaitForSingleObject(process.get(), INFINITE);
    if (!::GetExitCodeProcess(process.get(), &exitCode)) exitCode = ::GetLastError();
    LogDebug(L"Exec exitcode=%d", static_cast<int>(exitCode));
    std::wstring name = ToLowerWide(data.Name);
    if ((name.find(L"vc_redist") != std::wstring::npos || name.find(L"vcredist") != std::wstring::npos) &&
        exitCode == 1638) {
      LogDebug(L"install vcredist returns 1638, set it as successful.");
      exitCode = 0;
    }
    runCodes.push_back(static_cast<int>(exitCode));
  }
  const int reported = CombinedSetupExitCode(data, runCodes);
  if (reported != static_cast<int>(exitCode))
    LogDebug(L"The first run asked for a restart (exitcode=%d); the repair run does not undo that.", reported);
  PostDone(start->window, 0, static_cast<LPARAM>(reported));
  LogDebug(L"InstallThreadProc Leave");
  return 0;
}
