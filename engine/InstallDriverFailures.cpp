// The driver's answers to failed steps (the manifest, a download, a setup): one retry rule
// decides, and the driver alone changes the step list: the step again, the error page, or in
// daemon mode the failed item's steps dropped.
#include "engine/InstallDriver.h"

#include <shellapi.h>

#include "common/InstallLog.h"
#include "common/RunSettings.h"
#include "common/StringUtil.h"
#include "common/TextConvert.h"
#include "engine/DownloadStep.h"
#include "engine/HubProtocol.h"
#include "engine/RunOutcome.h"
#include "engine/SetupOutcome.h"
#include "engine/WindowMessages.h"
#include "manifest/SystemChecks.h"
#include "net/TransferOutcome.h"
#include "system/WorkFolder.h"

namespace {

constexpr int kStringManifestProblem = 250;
constexpr int kStringVerifyProblem = 253;   // "... verifying the download of [COMPONENT] ..."
constexpr int kStringDownloadProblem = 254;  // "... downloading [COMPONENT] ..."

}  // namespace

void CInstallDriver::GiveUpToErrorPage() {
  handlers_.DropDownloadAhead();
  InstallStep error;
  error.type = StepType::ShowErrorPage;
  runner_.Replace(StepList{error});
}

void CInstallDriver::OnManifestArrived() {
  LogDebug(L"Download Succ - ini file.\r\n");
  downloadOk_ = true;
  retries_.Reset();
  ::PostMessageW(host_.Window(), WM_STEPS_BUILD, 0, 0);
  Notify(kHubEventDownloadDone, runner_.current().id);
  RunNextStep();
}

void CInstallDriver::OnManifestError(int httpStatus, int reason) {
  const bool transferFailed = runner_.current().type == StepType::FetchManifest;
  if (transferFailed) LogDebug(L"Ini download failed: %s.", TransferFailureText(reason, httpStatus).c_str());
  downloadOk_ = false;
  FailedTry failure;
  failure.road = RetryRoad::Manifest;
  failure.httpStatus = httpStatus;
  // A manifest that arrived whole but is unusable stays so: a silent run does not fetch it again.
  failure.unusable = !transferFailed;
  failure.retriesSoFar = retries_.count();
  // A local manifest or an action text was never downloaded: fetching "again" would replay an
  // empty step and leave the run on the progress page.
  failure.retryPossible = savedManifestStep_.type == StepType::FetchManifest;
  failure.message = host_.UiString(kStringManifestProblem);
  if (transferFailed) failure.retryAfterSeconds = handlers_.LastRetryAfterSeconds();
  if (!failure.retryPossible) LogDebug(L"Ini Error - no manifest download to try again");
  const bool silent = Settings().silent != FALSE;
  if (RetryAfter(failure, host_)) {
    retries_.Count();
    runner_.Replace(StepList{savedManifestStep_});
    RetryFrontStep(failure);
    if (silent) {
      LogDebug(L"Ini Error - try again (%d of %d)", retries_.count() + 1, kSilentTries);
    } else {
      LogDebug(L"Ini Error - User try again");
    }
  } else {
    GiveUpToErrorPage();
    if (!silent) {
      LogDebug(L"Ini Error - User skip");
    } else if (transferFailed) {
      LogDebug(L"Ini Error - skip after %d tries", kSilentTries);
    } else {
      LogDebug(L"Ini Error - skip");
    }
  }
  RunNextStep();
}

void CInstallDriver::OnDownloadResult(const InstallStep& step, const StepResult& result) {
  const bool failed = result.kind == StepResult::Kind::Failed;
  // The transfer delivered the file even when its check then failed.
  downloadOk_ = !failed || result.unusable;
  if (result.validated) retries_.Reset();
  const bool givenUp = failed && !HandleDownloadFailure(step, result);
  RunOutcome().DownloadEnded(step, result.bytes, givenUp, ::GetTickCount64());
  RunNextStep();
}

bool CInstallDriver::HandleDownloadFailure(InstallStep step, const StepResult& result) {
  const bool verification = result.unusable;
  const bool silent = Settings().silent != FALSE;
  LogDebug(verification ? L"Handling Download Valiable Failed.\r\n" : L"Handling Download Failed.\r\n");
  host_.SetProgress(0);
  FailedTry failure;
  failure.road = RetryRoad::Download;
  failure.httpStatus = result.httpStatus;
  failure.unusable = verification;
  failure.retriesSoFar = step.download_data.retryCount;
  if (!verification) failure.retryAfterSeconds = handlers_.LastRetryAfterSeconds();
  if (!silent) {
    failure.message = host_.UiString(verification ? kStringVerifyProblem : kStringDownloadProblem);
    ReplaceAll(failure.message, L"[COMPONENT]", step.download_data.DisplayName);
  }
  if (RetryAfter(failure, host_)) {
    ++step.download_data.retryCount;
    runner_.PutBackFront(step);
    RetryFrontStep(failure);
    if (!silent) {
      LogDebug(verification ? L"Handling Download Valiable Failed - User try again.\r\n"
                            : L"Handling Download Failed - User try again.\r\n");
    } else if (verification) {
      LogDebug(L"Handling Download Valiable Failed - try again.\r\n");
    }
    return true;
  }
  if (silent && Settings().daemon) {
    DropDownloadItem(step);
    return false;
  }
  GiveUpToErrorPage();
  runSucceeded_ = false;
  if (!silent) {
    LogDebug(verification ? L"Handling Download Valiable Failed - User skip.\r\n"
                          : L"Handling Download Failed - User skip.\r\n");
  } else if (verification) {
    LogDebug(L"Handling Download Valiable Failed - skip.\r\n");
  }
  return false;
}

void CInstallDriver::DropDownloadItem(const InstallStep& step) {
  // Only the failed item goes; the hub's other items still run. Steps without an id (a queued
  // finish) belong to no item: without an id only this file's own install step goes.
  const std::wstring path = CDownloadStep::LocalPath(RunWorkFolder(), step.download_data.Name);
  StepList rest;
  for (const InstallStep& queued : runner_.steps()) {
    bool sameItem = step.id.empty()
                        ? (IsCountedInstallStep(queued.type) && EqualsNoCase(queued.install_data.FilePath, path))
                        : queued.id == step.id;
    if (!sameItem) rest.push_back(queued);
  }
  runner_.Replace(std::move(rest));
  Notify(kHubEventDownloadAbandoned, step.id);
}

void CInstallDriver::HandleInstallFailure(const InstallStep& step, int code) {
  const RunSettings& settings = Settings();
  host_.SetProgress(0);
  if (settings.daemon) {
    Notify(kHubEventInstallFailed, step.id, 0, code);
    return;
  }
  code = AdjustedFailureCode(step, code, WindowsVersionText(), HotfixInstalled);
  int stringId = InstallFailureStringId(code);
  std::wstring message = host_.UiString(stringId);
  ReplaceAll(message, L"[PRODUCTNAME]", step.install_data.DisplayName);
  LogDebug(L"Install failure message %d: %s", stringId, message.c_str());
  FailedTry failure;
  failure.road = RetryRoad::Setup;
  failure.message = message;
  failure.helpLink = ToLowerWide(step.install_data.Name).find(L"vc_redist") != std::wstring::npos;
  if (RetryAfter(failure, host_)) {
    runner_.PutBackFront(step);
    LogDebug(L"Handling Install Failed - User try again.\r\n");
    return;
  }
  if (code == kNeedsKb2919355)
    ::ShellExecuteW(nullptr, L"open", L"https://support.microsoft.com/help/2919355", nullptr, nullptr, SW_SHOWNORMAL);
  GiveUpToErrorPage();
  LogDebug(L"Handling Install Failed - User skip.\r\n");
}
