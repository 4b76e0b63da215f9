/*
 * Drives the installer run through its step list on the window's message loop. StartRun sets up
 * the folders and either queues an online manifest step or posts WM_STEPS_BUILD; BuildSteps fills
 * the runner, and HandleMessage sends each step message to a handler that takes the step off the
 * runner's front and, once that step ends, calls RunNextStep. Install and uninstall steps run on a
 * worker thread that posts WM_SETUP_DONE, and OnSetupDone folds that result into the run's lists
 * and flags. In daemon mode, hub commands append steps, each step reports an event to the hub, and
 * a timer ends the run once the hub window is gone and no step runs. A silent retry wait holds
 * RunNextStep back until its timer fires.
 */
#include "engine/InstallDriver.h"

#include <memory>

#include "common/InstallLog.h"
#include "common/RunSettings.h"
#include "common/StringUtil.h"
#include "common/TextConvert.h"
#include "engine/ArchiveInstall.h"
#include "engine/HubProtocol.h"
#include "engine/RunOutcome.h"
#include "engine/SetupOutcome.h"
#include "engine/UninstallList.h"
#include "engine/UninstallWorker.h"
#include "engine/WindowMessages.h"
#include "manifest/ActionText.h"
#include "manifest/ManifestParser.h"
#include "manifest/StepBuildContext.h"
#include "services/ContentSignature.h"
#include "system/FileHelpers.h"
#include "system/WorkFolder.h"
#include "telemetry/GATracker.h"

namespace {

constexpr int kStringInstalling = 148;         // "Installing [PRODUCTNAME]"
constexpr int kStringInstallingText = 347;
constexpr int kStringUninstallProduct = 314;   // "Uninstall [PRODUCTNAME]"
constexpr int kStringSystemComponents = 381;
constexpr int kStringTavoComponents = 382;
constexpr int kStringHubTagline = 386;
// The hub window is checked every 3 seconds.
constexpr UINT kHubWatchMs = 3000;

// Keeps & from being taken as a mnemonic prefix in drawn text: "A & B" becomes "A && B".
std::wstring DoubledAmpersands(std::wstring text) {
  ReplaceAll(text, L"&", L"&&");
  return text;
}

}  // namespace

UniqueHandle WorkerLauncher::StartInstallWorker(const WorkerStart& start) {
  // Archive installs unpack on UnzipThreadProc; every other install type uses InstallThreadProc.
  if (start.step.install_data.InstallType == kInstallArchive) return StartWorkerThread(UnzipThreadProc, start);
  return StartWorkerThread(InstallThreadProc, start);
}

UniqueHandle WorkerLauncher::StartUninstallWorker(const WorkerStart& start) {
  return StartWorkerThread(UninstallThreadProc, start);
}

CInstallDriver::CInstallDriver(InstallView& view, StepHandlers& handlers) : host_(view), handlers_(handlers) {}

CInstallDriver::~CInstallDriver() = default;

void CInstallDriver::Notify(int event, const std::wstring& id, int progress, int installError) {
  const RunSettings& settings = Settings();
  // Outside daemon mode there is no hub, so no event is sent.
  if (!settings.daemon) return;
  NotifyHub(settings.hubWindow, host_.Window(), event, id, progress, installError);
}

void CInstallDriver::StartRun(const std::wstring& installFolder) {
  const RunSettings& settings = Settings();
  host_.ShowProgressPage();
  installFolder_ = installFolder;
  // startFolder_ keeps the folder as given, so that BuildSteps can start again from it before
  // parsing joins the setup section's sub-folder.
  startFolder_ = installFolder;
  DWORD attributes = ::GetFileAttributesW(installFolder_.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    LogDebug(L"custom install path:%s not exist!", installFolder_.c_str());
  LogSignaturePolicy();
  installing_ = true;
  // running is cleared: the list is empty until something builds it.
  runner_.Clear();
  runner_.RunNextStep(host_.Window());

  if (settings.daemon) {
    // In daemon mode the hub's commands supply the steps, so nothing is built here; the empty id
    // sends the started event with no data.
    Notify(kHubEventStarted, L"");
    ::SetTimer(host_.Window(), kHubWatchTimerId, kHubWatchMs, nullptr);
    return;
  }
  if (!settings.uninstallMode && settings.target.empty()) {
    std::wstring local = FindLocalManifest();
    if (local.empty()) {
      // No local manifest: the online manifest step is kept in savedManifestStep_ and becomes the
      // whole list.
      savedManifestStep_ = handlers_.OnlineManifestStep();
      runner_.Replace(StepList{savedManifestStep_});
      RunNextStep();
      return;
    }
    manifestPath_ = local;
    LogDebug(L"Local ini file found Succ.\r\n");
  }
  ::PostMessageW(host_.Window(), WM_STEPS_BUILD, 0, 0);
}

// True when the message was handled here; a timer with any other id returns false for the caller
// to handle.
bool CInstallDriver::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_STEPS_BUILD: BuildSteps(); return true;
    case WM_STEP_INSTALL: OnInstallStep(); return true;
    case WM_STEP_UNINSTALL: OnUninstallStep(); return true;
    case WM_STEP_FINISH: OnFinishStep(); return true;
    case WM_STEP_RESTART_INSTALLER: OnRestartInstallerStep(); return true;
    case WM_MANIFEST_ERROR: OnManifestError(static_cast<int>(wParam), static_cast<int>(lParam)); return true;
    case WM_REPORT_SENT:
    case WM_REPORT_FAILED: OnReportResult(); return true;
    case WM_SETUP_DONE: OnSetupDone(wParam, static_cast<int>(lParam)); return true;
    case WM_STEP_SHOW_ERROR: host_.ShowErrorPage(); return true;
    case WM_STEP_FETCH_MANIFEST: handlers_.OnFetchManifestStep(runner_.TakeFront()); return true;
    case WM_STEP_DOWNLOAD: {
      // The step is copied off the runner before the handler runs, because TakeFront removes it
      // from the list.
      const InstallStep step = runner_.TakeFront();
      RunOutcome().StepBegins(step, ::GetTickCount64());
      handlers_.OnDownloadStep(step);
      return true;
    }
    case WM_STEP_SEND_REPORT: handlers_.OnSendReportStep(runner_.TakeFront()); return true;
    case WM_TIMER:
      if (wParam == kRetryWaitTimerId) {
        OnRetryWaitOver();
        return true;
      }
      if (wParam != kHubWatchTimerId) return false;
      WatchHub();
      return true;
  }
  return false;
}

void CInstallDriver::WatchHub() {
  // A hidden service whose hub has gone would wait for commands that never come: once the
  // steps it was given are done, it ends.
  if (::IsWindow(Settings().hubWindow) || runner_.running()) return;
  ::KillTimer(host_.Window(), kHubWatchTimerId);
  LogError(L"The hub's window is gone and no step is left: the install service ends.");
  host_.EndRun(0);
}

void CInstallDriver::RunNextStep() {
  // The step put back for a retry runs when its wait is over, not before.
  if (waitingToRetry_) return;
  runner_.RunNextStep(host_.Window());
}

// Outside silent runs, or when SilentRetryWaitMs gives 0, nothing is held back and the next
// RunNextStep call proceeds at once.
void CInstallDriver::RetryFrontStep(const FailedTry& failure) {
  if (!Settings().silent) return;
  const DWORD waitMs = SilentRetryWaitMs(failure);
  if (waitMs == 0) return;
  waitingToRetry_ = true;
  ::SetTimer(host_.Window(), kRetryWaitTimerId, waitMs, nullptr);
}

void CInstallDriver::OnRetryWaitOver() {
  ::KillTimer(host_.Window(), kRetryWaitTimerId);
  if (!waitingToRetry_) return;
  waitingToRetry_ = false;
  RunNextStep();
}

void CInstallDriver::SetProductCaption() {
  std::wstring title = host_.UiString(kStringInstalling);
  std::wstring text = host_.UiString(kStringInstallingText);
  ReplaceAll(title, L"[PRODUCTNAME]", header_.productName);
  ReplaceAll(text, L"[PRODUCTNAME]", header_.productName);
  host_.SetProgressCaption(title, text);
}

// The list comes from the uninstall target, the action target, or the manifest; with no manifest
// path it returns before adopting anything, so the runner keeps its current list.
void CInstallDriver::BuildSteps() {
  const RunSettings& settings = Settings();
  StepBuildContext context = StepBuildContext::ForThisRun(RunWorkFolder());
  StepList steps;
  if (settings.uninstallMode) {
    steps = UninstallSteps(settings.target, settings.silent, settings.daemon);
  } else if (!settings.target.empty()) {
    steps = ActionSteps(settings.target, context, header_);
  } else {
    if (manifestPath_.empty()) return;
    if (SignedFileAccepted(manifestPath_, L"manifest")) {
      // The setup section's sub-folder joins the folder the run started from: a list built again
      // after a manifest retry must not join it a second time.
      installFolder_ = startFolder_;
      steps = ParseManifest(manifestPath_, context, header_, installFolder_);
    } else {
      // Never parsed for steps: it takes the road of a manifest that arrived unusable.
      InstallStep refused;
      refused.type = StepType::ManifestError;
      steps = StepList{refused};
    }
    // The caption waits for the header that ParseManifest fills, so it is set only after parsing,
    // and only while still pending.
    if (host_.ProgressCaptionPending()) SetProductCaption();
  }
  if (steps.empty() && settings.silent && !settings.daemon) {
    // Nobody can close a hidden window that waits for steps that never come.
    LogError(L"Nothing to install or remove: the step list is empty; the run ends.");
    InstallStep error;
    error.type = StepType::ShowErrorPage;
    steps.push_back(error);
  }
  // The adopted list and the header's left-out items are recorded in the run outcome before the
  // first step runs.
  runner_.Adopt(std::move(steps));
  RunOutcome().List(runner_.steps());
  RunOutcome().ListLeftOut(header_.leftOut);
  RunNextStep();
}

// System and other flagged components wrap the display name in their UI string; one particular
// display name also gets the tagline appended, compared case-insensitively on the final text.
std::wstring CInstallDriver::ProductText(const InstallData& data) {
  std::wstring text = data.DisplayName;
  if (data.systemComponent) {
    text = host_.UiString(kStringSystemComponents);
    ReplaceAll(text, L"[PRODUCTNAME]", data.DisplayName);
  } else if (data.tavoComponent) {
    text = host_.UiString(kStringTavoComponents);
    ReplaceAll(text, L"[PRODUCTNAME]", data.DisplayName);
  }
  if (EqualsNoCase(text, L"Tavo Hub")) text = text + L" - " + host_.UiString(kStringHubTagline);
  return DoubledAmpersands(text);
}

std::wstring CInstallDriver::InstallProgressLine(int position, int total, const std::wstring& productText) {
  // For example, position 2, total 5 and "Installing X" give "(2/5) Installing X...".
  return FormatWide(L"(%d/%d) %s...", position, total, productText.c_str());
}

void CInstallDriver::StartWorker(bool uninstall) {
  // The previous worker has reported; its handle goes before the next one exists.
  worker_.reset();
  LogDebug(L"CreateThread");
  WorkerStart start;
  start.window = host_.Window();
  // The worker gets runner_.current(), the same step OnSetupDone reads again when the worker
  // reports.
  start.step = runner_.current();
  start.installFolder = installFolder_;
  start.installing = installing_;
  // Only install workers receive the held file registered under the step's FilePath; uninstall
  // workers get none.
  if (!uninstall) start.held = heldFiles_.Take(start.step.install_data.FilePath);
  worker_ = uninstall ? workers_->StartUninstallWorker(start) : workers_->StartInstallWorker(start);
  if (!worker_) {
    LogError(L"CreateThread failed (%d)", static_cast<int>(::GetLastError()));
    ::PostMessageW(host_.Window(), WM_SETUP_DONE, 0, -1);
  }
}

void CInstallDriver::OnInstallStep() {
  InstallStep step = runner_.TakeFront();
  RunOutcome().StepBegins(step, ::GetTickCount64());
  const InstallData& data = step.install_data;
  // Telemetry tells prerequisite installs apart from application installs.
  CGATracker::Instance().SendEvent(step.type == StepType::InstallPrerequisite ? "installPrereq" : "installApp", "");
  // Item installs set the pending caption, except for one particular uninstall id.
  if (step.type == StepType::InstallItem && host_.ProgressCaptionPending() &&
      !EqualsNoCase(data.uninstallId, L"Tavo Common"))
    SetProductCaption();
  Notify(kHubEventInstallStart, step.id);
  LogDebug(L"Install begin - %s", data.DisplayName.c_str());
  StartWorker(false);
  // The next component arrives while this one installs (one ahead at most).
  if (worker_ && !runner_.steps().empty()) {
    const InstallStep& next = runner_.steps().front();
    if (next.type == StepType::DownloadFile || next.type == StepType::DownloadPrerequisite)
      handlers_.StartDownloadAhead(next);
  }
  // A component that was downloaded starts its bar past the halfway point; others start at 0.
  host_.SetProgress(data.downloaded ? 51 : 0);

  std::wstring line = host_.UiString(kStringInstalling);
  ReplaceAll(line, L"[PRODUCTNAME]", ProductText(data));
  host_.SetStatusText(InstallProgressLine(runner_.installStepPosition(), runner_.installStepTotal(), line));
  ::SetTimer(host_.Window(), kProgressAnimationTimerId, static_cast<UINT>(data.progressPeriodMs), nullptr);
  ::InvalidateRect(host_.Window(), nullptr, FALSE);
}

void CInstallDriver::OnUninstallStep() {
  InstallStep step = runner_.TakeFront();
  RunOutcome().StepBegins(step, ::GetTickCount64());
  Notify(kHubEventUninstallStart, step.id);
  LogDebug(L"UnInstall begin - %s", step.install_data.DisplayName.c_str());
  StartWorker(true);
  host_.SetProgress(0);
  std::wstring text = host_.UiString(kStringUninstallProduct);
  ReplaceAll(text, L"[PRODUCTNAME]", step.install_data.DisplayName);
  // Unlike install lines, the uninstall status line has no trailing "...".
  host_.SetStatusText(FormatWide(L"(%d/%d) %s", runner_.installStepPosition(), runner_.installStepTotal(),
                                 DoubledAmpersands(text).c_str()));
  ::SetTimer(host_.Window(), kProgressAnimationTimerId, static_cast<UINT>(step.install_data.progressPeriodMs), nullptr);
  ::InvalidateRect(host_.Window(), nullptr, FALSE);
}

void CInstallDriver::OnFinishStep() {
  // BeforeFinish runs while the Finish step is still at the runner's front.
  handlers_.BeforeFinish();
  runner_.TakeFront();
  installing_ = false;
  // A removal that failed is shown as a failure (the error screen, from which the user can
  // report it), never with the completion screen's words of success. The hub hears of it by
  // its own event; a silent run shows nothing.
  const RunSettings& settings = Settings();
  if (settings.uninstallMode && !settings.daemon && !settings.silent && !failureList_.empty()) {
    LogError(L"Uninstallation failed: %s", failureList_.c_str());
    host_.ShowErrorPage();
  } else {
    host_.ShowCompleted();
  }
  LogDebug(L"All finished.\r\n");
  RunNextStep();
}

void CInstallDriver::OnRestartInstallerStep() {
  runner_.TakeFront();
  // Unless this process already is the installer-folder copy, that copy is started with the same
  // command line and this run ends.
  std::wstring target = InstallerFolder() + L"\\TavoInstaller.exe";
  std::wstring running = ExecutablePath();
  LogDebug(L"Restart TavoInstaller Start, exitpath: %s, startpath: %s", running.c_str(), target.c_str());
  if (!EqualsNoCase(running, target)) {
    std::wstring commandLine = ::GetCommandLineW();
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (::CreateProcessW(target.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                         &process)) {
      // The UniqueHandles close the child's process and thread handles at scope end; the child is
      // not waited for.
      UniqueHandle processHandle(process.hProcess), threadHandle(process.hThread);
      // The cleared list leaves nothing for the RunNextStep call below to run.
      runner_.Clear();
      LogDebug(L"Restart TavoInstaller End");
      host_.EndRun(0);
    } else {
      LogDebug(L"CreateProcess failed (%d).\n", static_cast<int>(::GetLastError()));
    }
  }
  RunNextStep();
}

void CInstallDriver::OnReportResult() {
  // The report result is shown only when the current step is the report step.
  if (runner_.current().type == StepType::SendReport) host_.ShowReportResult(handlers_.ReportAccepted());
  RunNextStep();
}

void CInstallDriver::OnSetupDone(WPARAM kind, int code) {
  const RunSettings& settings = Settings();
  InstallStep step = runner_.current();
  // The worker has reported, so its handle and the progress animation both go before the outcome
  // is decided.
  worker_.reset();
  ::KillTimer(host_.Window(), kProgressAnimationTimerId);

  SetupOutcome outcome = DecideSetupOutcome(step, kind, code, settings.daemon != FALSE);
  (outcome.succeeded ? successList_ : failureList_) += outcome.resultText;
  RunOutcome().SetupEnded(step, code,
                          outcome.failureHandling || outcome.runSuccess == SetupOutcome::RunFlag::Clear ||
                              (step.type == StepType::Uninstall && !outcome.succeeded),
                          kind == kSetupDoneFoundCurrent, ::GetTickCount64());
  if (!settings.daemon && !settings.silent && step.type != StepType::Uninstall) {
    // The rest of the bar fills over about two seconds; a quit message ends it at once. A
    // silent run shows no bar and does not wait for it.
    for (int p = host_.Progress(); p < 95; p += 5) {
      host_.SetProgress(p);
      MSG msg;
      DWORD until = ::GetTickCount() + 100;
      // The signed difference keeps the wait correct when GetTickCount wraps around.
      while (static_cast<LONG>(until - ::GetTickCount()) > 0) {
        // The non-removing peek leaves WM_QUIT in the queue for the main loop to see, while the
        // bar jumps straight to 100.
        if (::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE) && msg.message == WM_QUIT) goto filled;
        if (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
          // Step messages wait for the runner: only paint and input are handled meanwhile.
          if (msg.message >= WM_STEPS_BUILD && msg.message <= WM_SELFUPDATE_CHECK_DONE) {
            ::PostMessageW(msg.hwnd, msg.message, msg.wParam, msg.lParam);
            // The break ends the wait for this 5% step at once, so pending step messages shorten
            // the fill.
            break;
          }
          ::TranslateMessage(&msg);
          ::DispatchMessageW(&msg);
        } else {
          ::Sleep(10);
        }
      }
    }
  filled:
    host_.SetProgress(100);
  }

  // One failed removal fails the run, whatever the removals after it do.
  const bool removal = step.type == StepType::Uninstall;
  if (removal && !outcome.succeeded) uninstallFailed_ = true;
  // Set is applied before Clear, so an outcome that clears the flag always wins over an earlier
  // success.
  if (outcome.runSuccess == SetupOutcome::RunFlag::Set && !(removal && uninstallFailed_)) runSucceeded_ = true;
  if (outcome.runSuccess == SetupOutcome::RunFlag::Clear) runSucceeded_ = false;
  if (outcome.restartRequired) restartRequired_ = true;
  if (outcome.prerequisiteSetupFailed) prerequisiteSetupFailed_ = true;
  if (outcome.hubEvent != 0) Notify(outcome.hubEvent, step.id, 0, outcome.hubInstallError);
  // The file is deleted only when the outcome asks for it and the file is still there.
  if (outcome.deleteDownloadedFile && FileExists(step.install_data.FilePath)) {
    DeleteDownloadedFile(step.install_data.FilePath);
    LogDebug(L"Install Complete, delete the temp file: %s.\r\n", step.install_data.FilePath.c_str());
  }
  if (outcome.failureHandling) HandleInstallFailure(step, code);
  RunNextStep();
}

void CInstallDriver::DeleteDownloadedFile(const std::wstring& path) {
  // Any later step might fetch the same file again, and a hub may still send one.
  bool onlyTheEndLeft = !Settings().daemon;
  for (const InstallStep& next : runner_.steps()) onlyTheEndLeft = onlyTheEndLeft && next.type == StepType::Finish;
  // With no daemon and nothing but Finish steps left (an empty list counts), removal_ is given the
  // path; otherwise DeleteFileW runs at once and its result is ignored.
  if (onlyTheEndLeft) {
    removal_.Start(path);
  } else {
    ::DeleteFileW(path.c_str());
  }
}

void CInstallDriver::OnHubCommand(const COPYDATASTRUCT* data) {
  const RunSettings& settings = Settings();
  // Hub commands are accepted only in daemon mode.
  if (!settings.daemon || !data) return;
  std::wstring text, error;
  if (!DecodeHubCommandText(data, text, error)) {
    LogError(L"Hub command %d refused: %s", static_cast<int>(data->dwData), error.c_str());
    // A refused install or uninstall command still answers the hub with NoSteps, as a command that
    // yields no steps does.
    if (data->dwData == kHubCommandInstallOne || data->dwData == kHubCommandUninstall) Notify(kHubEventNoSteps, L"");
  } else {
    StepBuildContext context = StepBuildContext::ForThisRun(RunWorkFolder());
    switch (data->dwData) {
      case kHubCommandConfigure: {
        LogInfo(L"Config cmd from Launcher: %s", text.c_str());
        HubConfiguration config;
        // Text that is not a JSON object changes nothing.
        if (!DecodeHubConfiguration(text, config)) break;
        // Only the members the hub sent change; startFolder_ stays as StartRun set it.
        if (config.installFolder) installFolder_ = *config.installFolder;
        if (config.launchFile) header_.launchFile = *config.launchFile;
        if (config.launchId) {
          int before = header_.launchId;
          ApplyLaunchId(*config.launchId, header_);
          // A launch id that ApplyLaunchId turns into -1 does not erase a valid earlier one: a
          // previous 4 with an unusable id stays 4.
          if (header_.launchId == -1 && before != -1) header_.launchId = before;
        }
        break;
      }
      case kHubCommandFinish: {
        InstallStep finish;
        finish.type = StepType::Finish;
        // Finish goes after every step already queued, so those steps run before the run ends.
        runner_.Append(StepList{finish});
        break;
      }
      case kHubCommandInstallOne: {
        LogInfo(L"Install One cmd from Launcher: %s", text.c_str());
        StepList steps = ActionSteps(text, context, header_);
        if (steps.empty()) {
          LogError(L"Action list from Launcher is empty, command error.");
          Notify(kHubEventNoSteps, L"");
        }
        runner_.Append(steps);
        RunOutcome().List(steps);
        break;
      }
      case kHubCommandUninstall: {
        StepList steps = UninstallSteps(text, settings.silent != FALSE, true);
        if (steps.empty()) Notify(kHubEventNoSteps, L"");
        runner_.Append(steps);
        RunOutcome().List(steps);
        break;
      }
      default:
        LogError(L"Unknown hub command %d", static_cast<int>(data->dwData));
        break;
    }
  }
  // A command that arrives while no step runs starts the next one; steps appended during a running
  // step wait until it ends.
  if (!runner_.running()) RunNextStep();
}
