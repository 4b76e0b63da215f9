#include "engine/InstallSession.h"

#include <shlobj.h>

#include "common/InstallLog.h"
#include "common/RunSettings.h"
#include "common/StringUtil.h"
#include "engine/InstallPreflight.h"
#include "engine/WindowMessages.h"
#include "manifest/ManifestParser.h"
#include "engine/InstallStartOptions.h"
#include "manifest/StepBuildContext.h"
#include "services/ServerSettings.h"
#include "system/LaunchRegistry.h"
#include "system/FileHelpers.h"
#include "system/ShellFolder.h"
#include "system/WorkFolder.h"
#include "telemetry/GATracker.h"
#include "telemetry/ProblemReport.h"
#include "telemetry/SystemDescription.h"

namespace {

// The user's report text as the helpdesk shows it: markup characters are escaped first so
// that the text stays text, then line breaks and blanks become their HTML forms.
std::wstring ReportMessageHtml(std::wstring text) {
  ReplaceAll(text, L"&", L"&amp;");
  ReplaceAll(text, L"<", L"&lt;");
  ReplaceAll(text, L">", L"&gt;");
  ReplaceAll(text, L"\r\n", L"<br/>");
  ReplaceAll(text, L" ", L"&nbsp;");
  return text;
}

}  // namespace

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
      settingsListReady_ = true;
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

void CInstallSession::SendProblemReport(const std::wstring& name, const std::wstring& email,
                                        const std::wstring& subject, const std::wstring& message) {
  InstallStep step;
  step.type = StepType::SendReport;
  step.report.name = name;
  step.report.email = email;
  step.report.subject = subject;
  step.report.description = ReportMessageHtml(message);
  driver_.runner().Replace(StepList{step});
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
  // A run from an administrator's offline layout sends nothing anywhere.
  if (!stats_.suppressed && LocalManifestIsLayout()) {
    LogInfo(L"A local manifest laid out for offline use: no usage statistics are sent.");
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

void CInstallSession::ChooseInstallFolder() {
  const RunSettings& settings = Settings();
  const bool named = !settings.installPath.empty();
  installFolder_ = named ? settings.installPath : ShellFolderPath(CSIDL_PROGRAM_FILES) + L"\\Tavo";
  // The hub names its own folders; an uninstall keeps the product where it is. An administrator
  // who named the folder for a run without a window gets the run refused, not the products
  // somewhere else.
  if (settings.daemon || settings.uninstallMode || (settings.silent && named)) return;
  if (InstallFolderWritable(installFolder_)) return;
  LogError(L"Install folder has no write permission: %s", installFolder_.c_str());
  installFolder_ = ShellFolderPath(CSIDL_APPDATA) + L"\\TavoApps";
  LogInfo(L"Change to the new install folder: %s", installFolder_.c_str());
}

void CInstallSession::StartSettingsPrefetch() {
  if (prefetchStarted_) return;
  prefetchStarted_ = true;
  bool localFound = false;
  if (!manifest_.StartPrefetch(localFound) || !localFound) return;
  settingsListReady_ = true;
  view_.SettingsManifestReady();
}

const StepList& CInstallSession::SettingsSteps() {
  if (settingsParsed_ || !settingsListReady_) return settingsSteps_;
  settingsParsed_ = true;
  StepBuildContext context = StepBuildContext::ForThisRun(RunWorkFolder());
  context.selection = nullptr;
  ManifestHeader header;
  std::wstring folder = installFolder_;  // the setup section's sub-folder is the run's business
  settingsSteps_ = ParseManifest(driver_.manifestPath(), context, header, folder);
  return settingsSteps_;
}

bool CInstallSession::HasLocalManifest() { return !FindLocalManifest().empty(); }

bool CInstallSession::StartBackgroundRequests() {
  const RunSettings& settings = Settings();
  // The retry policy starts from its defaults; the server may tune it while the first screens
  // show. A local test run and the VL variant never ask.
  ServerRetryPolicy().Reset();
  const bool localManifest = HasLocalManifest();
  if (WantsGeneralSettings(localManifest, settings.installId) && !StartGeneralSettingsRequest())
    LogError(L"Cannot start the retry settings request (%d).", static_cast<int>(::GetLastError()));
  return settings.selfUpdate && !localManifest && selfUpdate_.StartUpdateCheck(false);
}

int CInstallSession::RetryCountdownSeconds() { return ServerRetryPolicy().downloadRetryInterval.load(); }

int CInstallSession::RecordUserOptions(bool improvementTicked, bool fileAssociationTicked, bool& consentRecorded) {
  const RunSettings& settings = Settings();
  const int userOption = !settings.silent && improvementTicked ? 1 : 0;
  // Every start reads the recorded choice (a hub-driven run follows it); only a run with a
  // window records its own.
  RecordExtensionChoice(fileAssociationTicked);
  const UsageConsent consent = RecordUsageConsent(userOption);
  consentRecorded = consent.fromRegistry;
  TidyLaunchRegistry([](const std::wstring& command) { return RunCommand(command, true); });
  return consent.consent;
}

void CInstallSession::BeginRun(int consent, bool autoUpdateTicked, bool offerShown, bool offerAccepted) {
  SendStartEvent(false, consent, autoUpdateTicked);
  LogSystemDescription();
  OnRunStarting(offerShown, offerAccepted);
  driver_.StartRun(installFolder_);
}

void CInstallSession::ReportScreen(const char* name) { CGATracker::Instance().SendScreenView(name, ""); }

void CInstallSession::ReportClose() { CGATracker::Instance().SendEvent("closeInstaller", ""); }

void CInstallSession::StopReporting() { CGATracker::Instance().RequestStop(); }
