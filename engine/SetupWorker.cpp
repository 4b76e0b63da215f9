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
#include "system/SystemPrograms.h"

namespace {

// The one product whose setup is told where to install.
const wchar_t kTargetDirUpgradeCode[] = L"{55CC0C0C-3340-46ED-9A4E-CE746FB2A0FB}";

std::wstring JoinFolder(const std::wstring& folder, const std::wstring& leaf) {
  return leaf.empty() ? folder : PathJoin(folder, leaf);
}

// The window may end the run, and close the log, as soon as it hears of the end: the worker's
// own last line is written before it is told.
void PostDone(HWND window, WPARAM kind, LPARAM code) { ::PostMessageW(window, WM_SETUP_DONE, kind, code); }

}  // namespace

std::wstring SetupArguments(const InstallData& data, const std::wstring& parameter, const std::wstring& installFolder,
                            bool installing) {
  std::wstring arguments = parameter;
  if (data.Upgrade_code == kTargetDirUpgradeCode && installing)
    arguments += L" TARGETDIR=\"" + JoinFolder(installFolder, data.InstallFolder) + L"\"";
  return arguments;
}

std::shared_ptr<HeldFile> HoldStepFile(const WorkerStart& start) {
  const InstallData& data = start.step.install_data;
  std::shared_ptr<HeldFile> held = start.held;
  if (!held || !held->held()) {
    held = std::make_shared<HeldFile>();
    if (!held->Hold(data.FilePath)) {
      ProblemTags::Add(L"Hold file failed");
      LogError(L"Cannot hold the setup file %s: %s.", data.FilePath.c_str(), held->error().c_str());
      return nullptr;
    }
  }
  if ((!data.md5.empty() || !data.sha256.empty()) && !held->verified()) {
    std::wstring digest, sha256;
    if (!held->DigestsMatch(data.md5, data.sha256, false, digest, sha256)) {
      if (!data.md5.empty() && digest != data.md5) {
        ProblemTags::Add(L"MD5 validate failed");
        LogError(L"MD5 of the setup file %s does not match: %s, expected %s.", data.FilePath.c_str(),
                 digest.empty() ? held->error().c_str() : digest.c_str(), data.md5.c_str());
      } else {
        ProblemTags::Add(L"SHA-256 validate failed");
        LogError(L"SHA-256 of the setup file %s does not match: %s, expected %s.", data.FilePath.c_str(),
                 sha256.empty() ? held->error().c_str() : sha256.c_str(), data.sha256.c_str());
      }
      return nullptr;
    }
    LogDebug(L"Setup file %s MD5 validated.", data.FilePath.c_str());
  }
  return held;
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
    LogDebug(L"InstallThreadProc Leave");
    PostDone(start->window, 0, -1);
    return 0;
  }
  // Held until the setup process has ended: nobody can change or replace the file meanwhile.
  std::shared_ptr<HeldFile> held = HoldStepFile(*start);
  start->held.reset();
  if (!held) {
    LogDebug(L"InstallThreadProc Leave");
    PostDone(start->window, 0, -1);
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
    if (!held->NamedBy(data.FilePath)) {
      LogError(L"The setup file %s is no longer the checked file.", data.FilePath.c_str());
      held.reset();
      PostDone(start->window, 0, -1);
      return 0;
    }
    // A package goes to the system's msiexec by its full path, not to whatever handler the
    // user's part of the registry names for ".msi".
    std::wstring program = data.FilePath;
    if (EndsWithNoCase(data.FilePath, L".msi")) {
      program = SystemProgramPath(L"msiexec.exe");
      arguments = L"/i \"" + data.FilePath + L"\" " + arguments;
    }
    SHELLEXECUTEINFOW sei{};
    sei.cbSize = sizeof(sei);
    sei.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    sei.lpFile = program.c_str();
    sei.lpParameters = arguments.c_str();
    sei.nShow = SW_HIDE;
    BOOL started = ::ShellExecuteExW(&sei);
    DWORD error = started ? 0 : ::GetLastError();
    LogDebug(L"sei.lpParameters=%s, sei.lpFile=%s", arguments.c_str(), program.c_str());
    if (!started || !sei.hProcess) {
      // A failed start must never read as success, even when the system left no error code.
      if (error == 0) error = ERROR_FILE_NOT_FOUND;
      LogDebug(L"ShellExecuteEx Failed, ErrorCode=%d", static_cast<int>(error));
      ProblemTags::Add(L"ShellExecuteEx failed");
      held.reset();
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
  // Released before the report: the driver may delete the file as soon as it hears of the end.
  held.reset();
  LogDebug(L"InstallThreadProc Leave");
  PostDone(start->window, 0, static_cast<LPARAM>(reported));
  return 0;
}
