/*
 * Turns a finished setup's exit code into the run's decisions. DecideSetupOutcome maps the code,
 * by install type and the step's exit-code map, to result text, run flag, hub event, restart and
 * retry prompt. IsRestartCode and CombinedSetupExitCode share one test of what counts as a
 * restart. AdjustedFailureCode and InstallFailureStringId pick the code and message that the
 * failure prompt shows.
 */
#include "engine/SetupOutcome.h"

#include <cwchar>

#include "common/InstallLog.h"
#include "common/TextConvert.h"
#include "engine/HubProtocol.h"

namespace {

bool Has(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

// Empty when the system has no text for the code; the buffer FormatMessageW allocated is released
// with LocalFree either way.
std::wstring SystemMessage(int code) {
  wchar_t* buffer = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
  if (buffer) ::LocalFree(buffer);
  return text;
}

// A hub-driven product setup whose name is a five-digit number from 80000 up reports codes
// that do not mean failure.
bool DaemonIgnoresCode(const InstallData& data) {
  // Example: "81234 Setup" gives the head "81234", which is all digits and above 79999, so the
  // code is ignored. "8123" fails the size check and "8A000" fails the digit loop. Only the first
  // five characters are read.
  if (data.InstallType != kInstallSetupProgram || data.Name.empty() || data.Name[0] != L'8') return false;
  std::wstring head = data.Name.substr(0, 5);
  for (wchar_t c : head)
    if (c < L'0' || c > L'9') return false;
  return head.size() == 5 && std::wcstol(head.c_str(), nullptr, 10) > 79999;
}

constexpr int kRestartRequiredCode = 3010;   // ERROR_SUCCESS_REBOOT_REQUIRED
constexpr int kRestartInitiatedCode = 1641;  // ERROR_SUCCESS_REBOOT_INITIATED

}  // namespace

bool IsRestartCode(const InstallData& data, int code) {
  // A code listed in the step's map decides on its own: a mapped 3010 whose meaning is 0 is not a
  // restart, even for a product setup.
  auto mapped = data.exitCodeMap.find(code);
  if (mapped != data.exitCodeMap.end()) return mapped->second == 1;
  return data.InstallType == kInstallSetupProgram && (code == kRestartRequiredCode || code == kRestartInitiatedCode);
}

int CombinedSetupExitCode(const InstallData& data, const std::vector<int>& runCodes) {
  // Example: runs {3010, 0} end in 0, so the loop finds and returns 3010; runs {3010, 5} return 5;
  // no runs at all report 0.
  if (runCodes.empty()) return 0;
  const int last = runCodes.back();
  if (last != 0) return last;
  for (int code : runCodes) {
    if (IsRestartCode(data, code)) return code;
  }
  return last;
}

SetupOutcome DecideSetupOutcome(const InstallStep& step, WPARAM kind, int code, bool daemon) {
  SetupOutcome out;
  const InstallData& data = step.install_data;
  LogDebug(L"Install complete, exitCode: %d\r\n", code);

  if (code == 0) {
    out.succeeded = true;
    out.resultText = L"install " + data.DisplayName + (kind == 2 ? L" complete but running bat error\r\n" : L" success\r\n");
  } else {
    out.resultText = L"install " + data.DisplayName + L" failed, error code:" + std::to_wstring(code) + L"\r\n";
  }
  LogDebug(L"%s", out.resultText.c_str());

  if (step.type == StepType::Uninstall) {
    out.hubEvent = code != 0 ? kHubEventUninstallFailed : kHubEventUninstalled;
    // An uninstall run reports its outcome like an installation: a removal that failed must
    // not end the process with the code of success.
    out.runSuccess = code == 0 ? SetupOutcome::RunFlag::Set : SetupOutcome::RunFlag::Clear;
    return out;
  }

  std::wstring name = ToLowerWide(data.Name);
  switch (data.InstallType) {
    // An unmapped nonzero code fails the run only for names holding "ndp" or "vc_redist". For any
    // other prerequisite it leaves the run flag set, with no hub event and no prompt.
    case 0:
    case 1: {
      out.runSuccess = SetupOutcome::RunFlag::Set;
      auto mapped = data.exitCodeMap.find(code);
      if (mapped == data.exitCodeMap.end()) {
        LogDebug(L"\r\nERROR CODE:%d dataname:%s \r\n", code, name.c_str());
        if (code != 0 && (Has(name, L"ndp") || Has(name, L"vc_redist"))) {
          out.runSuccess = SetupOutcome::RunFlag::Clear;
          out.prerequisiteSetupFailed = true;
          if (Has(name, L"ndp"))
            LogDebug(L"Handling Install Failed - product %s, error code %d. error description:%s\r\n", data.Name.c_str(),
                     code, SystemMessage(code).c_str());
          out.failureHandling = true;
        } else if (code == 0) {
          out.hubEvent = kHubEventInstalled;
        }
      } else if (mapped->second == 0) {
        out.hubEvent = kHubEventInstalled;
      } else if (mapped->second == 1) {
        LogDebug(L"Install Complete - is restart code.\r\n");
        out.restartRequired = true;
        out.hubEvent = kHubEventInstalled;
        out.hubInstallError = code;
      } else if (code != 0) {
        out.runSuccess = SetupOutcome::RunFlag::Clear;
        out.failureHandling = true;
      }
      break;
    }
    case kInstallSetupProgram:
    case kInstallArchive: {
      // Windows Installer reports a finished installation that needs a restart with 3010 or
      // 1641: the product is installed, and the run ends asking for the restart.
      const bool restart = data.InstallType == kInstallSetupProgram && IsRestartCode(data, code);
      // The exemption applies only when the caller passes daemon. An archive never takes the
      // restart branch, because a restart needs the setup-program type.
      if (code != 0 && !restart && !(daemon && DaemonIgnoresCode(data))) {
        out.runSuccess = SetupOutcome::RunFlag::Clear;
        out.failureHandling = true;
        break;
      }
      if (restart) {
        LogDebug(L"Install Complete - is restart code.\r\n");
        out.restartRequired = true;
        out.hubInstallError = code;
      }
      out.runSuccess = SetupOutcome::RunFlag::Set;
      out.hubEvent = kHubEventInstalled;
      LogDebug(L"Install Complete.\r\n");
      // Only the success path asks for the file to be deleted, and only when this run downloaded
      // it.
      out.deleteDownloadedFile = data.downloaded;
      break;
    }
    default:
      break;
  }
  return out;
}

int InstallFailureStringId(int code) {
  if (code == kNeedsKb2919355) return 328;
  if (code == 1618) return 150;
  return 221;
}

int AdjustedFailureCode(const InstallStep& step, int code, const std::wstring& windowsVersion,
                        bool (*hotfixInstalled)(const std::wstring&)) {
  // WindowsVersionText names Windows 6.3 "8.1".
  if (!Has(ToLowerWide(step.install_data.Name), L"vc_redist") || windowsVersion != L"8.1") return code;
  LogDebug(L"version is 6.3");
  // A null probe counts as the hotfix missing. Example: a vc_redist step failing with 1603 on
  // "8.1" without the hotfix reports kNeedsKb2919355.
  if (hotfixInstalled && hotfixInstalled(L"KB2919355")) return code;
  LogDebug(L"KB2919355 not installed");
  return kNeedsKb2919355;
}
