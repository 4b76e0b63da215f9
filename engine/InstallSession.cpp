#include "engine/InstallSession.h"

#include "common/InstallLog.h"
#include "common/RunSettings.h"
#include "engine/WindowMessages.h"
#include "system/WorkFolder.h"
#include "telemetry/GATracker.h"
#include "telemetry/ProblemReport.h"

CInstallSession::CInstallSession(InstallView& view, SelfUpdateView& updateScreens)
    : view_(view),
      driver_(view, *this),
      download_(driver_, transfers_),
      transfers_(view, download_),
      manifest_(driver_, transfers_),
      selfUpdate_(view, updateScreens, driver_.sharedRetries(), transfers_) {}

bool CInstallSession::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (driver_.HandleMessage(message, wParam, lParam)) return true;
  if (selfUpdate_.HandleMessage(message, wParam, lParam)) return true;
  switch (message) {
    case WM_DOWNLOAD_DONE:
      if (driver_.runner().current().type == StepType::FetchManifest) {
        driver_.OnManifestArrived();
      } else {
        const StepResult result = download_.OnDone();
        driver_.OnDownloadResult(download_.step(), result);
        download_.DiscardRejectedFile();
      }
      return true;
    case WM_DOWNLOAD_FAILED:
      driver_.OnDownloadResult(download_.step(), download_.OnFailed(static_cast<int>(wParam), static_cast<int>(lParam)));
      return true;
    case WM_AHEAD_DOWNLOAD_DONE:
      download_.OnAheadDone();
      return true;
    case WM_AHEAD_DOWNLOAD_FAILED:
      download_.OnAheadFailed(static_cast<int>(wParam), static_cast<int>(lParam));
      return true;
    case WM_SETTINGS_READY:
      driver_.setDownloadOk(true);
      manifest_.OnSettingsReady();
      view_.SettingsManifestReady();
      return true;
    case WM_TIMER:
      if (wParam != CTransferOwner::kTransferTimerId) return false;
      transfers_.TransferTimer();
      return true;
  }
  return false;
}

void CInstallSession::OnSendReportStep(const InstallStep& step) {
  TransferTask task;
  task.kind = TransferKind::TicketPost;
  task.notify = true;
  task.successMessage = WM_REPORT_SENT;
  task.failureMessage = WM_REPORT_FAILED;
  transfers_.StartRequest(PrepareProblemReport(task, step.report, driver_.prerequisiteSetupFailed(), RunWorkFolder()));
  // The upload reports back by message; the runner goes on at once.
  driver_.RunNextStep();
}

bool CInstallSession::ReportAccepted() { return transfers_.LastResponseWas201(); }

void CInstallSession::OnRunStarting(bool offerShown, bool offerAccepted) {
  const RunSettings& settings = Settings();
  stats_.suppressed = UsageStatsSuppressed(settings.silent != FALSE, settings.daemon != FALSE, settings.installId);
  // A machine whose recorded choice refuses usage statistics sends none.
  if (!stats_.suppressed && UsageConsentRefused()) {
    LogInfo(L"SendUsageStatistics is 0: no usage statistics are sent.");
    stats_.suppressed = true;
  }
  stats_.InitUsageStats(settings.uninstallMode == FALSE, settings.target, settings.installId);
  stats_.offerShown = offerShown;
  stats_.offerAccepted = offerShown && offerAccepted;
}

void CInstallSession::BeforeFinish() {
  // The outcome as the engine saw it: where the manifest came from, the last transfer, and
  // whether a setup succeeded.
  stats_.manifestOnline = manifest_.manifestOnline();
  stats_.downloadOk = driver_.downloadOk();
  stats_.succeeded = driver_.runSucceeded();
  stats_.SendUsageStats();
}

void CInstallSession::OnWindowClosing() {
  if (!stats_.enabled) return;
  // Closing the error screen after giving up is a failed run, not a cancelled one.
  if (driver_.installing() && driver_.runner().current().type != StepType::ShowErrorPage) stats_.cancelled = true;
  BeforeFinish();
}
