// The install driver: walks the run's step list on the main window's thread. The main window
// forwards the step messages, WM_SETUP_DONE and the hub's WM_COPYDATA commands to it (through
// CInstallSession), and provides the screens and the prompts through InstallView.
#pragma once
#include <windows.h>

#include <string>

#include "common/UniqueHandle.h"
#include "engine/SetupWorker.h"
#include "engine/StepRunner.h"
#include "manifest/InstallStep.h"
#include "services/ServerSettings.h"
#include "system/HeldFile.h"

// What the driver needs of the view around it: screens, progress and prompts. The main window
// implements it; tests implement it with a small recording host.
class InstallView {
 public:
  virtual ~InstallView() = default;
  // The window that receives the driver's messages and timers.
  virtual HWND Window() = 0;
  // Screens.
  virtual void ShowProgressPage() = 0;
  virtual bool ProgressCaptionPending() = 0;
  virtual void SetProgressCaption(const std::wstring& title, const std::wstring& text) = 0;
  virtual void SetProgress(int percent) = 0;
  virtual int Progress() = 0;
  virtual void SetStatusText(const std::wstring& text) = 0;
  // The current download's bytes so far and in all, at every progress tick (for a view that
  // shows them with the speed).
  virtual void ShowTransferDetail(double doneBytes, double totalBytes) {}
  // The manifest fetched early for the installation settings has arrived.
  virtual void SettingsManifestReady() {}
  virtual void ShowCompleted() = 0;
  virtual void ShowErrorPage() = 0;
  virtual void ShowReportResult(bool sent) = 0;
  // Destroys the window; the message loop ends with `quitCode`.
  virtual void EndRun(int quitCode) = 0;
  // The retry-or-give-up prompt. Returns 1 for retry. A silent run answers give-up itself.
  // When the countdown is allowed it runs for ServerRetryPolicy().downloadRetryInterval
  // seconds and then answers retry.
  virtual int AskRetryOrGiveUp(const std::wstring& message, bool countdownAllowed, bool helpLink) = 0;
  // A UI string of the run's language.
  virtual std::wstring UiString(int id) = 0;
};

// The handlers of the steps that need transfers (manifest download, file download, problem
// report) and of the run's last moments. CInstallSession implements them with the request
// engine; driver tests record them.
class StepHandlers {
 public:
  virtual ~StepHandlers() = default;
  // No local manifest: fetch the run's manifest from the account server.
  virtual void StartOnlineManifestFetch() = 0;
  virtual void OnFetchManifestStep(const InstallStep& step) = 0;
  virtual void OnDownloadStep(const InstallStep& step) = 0;
  virtual void OnSendReportStep(const InstallStep& step) = 0;
  // Runs before the completion page (usage statistics).
  virtual void BeforeFinish() = 0;
  // The report upload was answered with 201.
  virtual bool ReportAccepted() = 0;
};

// Both sides in one object, for hosts that play both (driver tests).
class InstallDriverHost : public InstallView, public StepHandlers {};

// Starts the worker of an install or uninstall step: the setup, archive and uninstall workers by
// default; driver tests put their own in.
class WorkerLauncher {
 public:
  virtual ~WorkerLauncher() = default;
  virtual UniqueHandle StartInstallWorker(const WorkerStart& start);
  virtual UniqueHandle StartUninstallWorker(const WorkerStart& start);
};

class CInstallDriver {
 public:
  CInstallDriver(InstallView& view, StepHandlers& handlers);
  explicit CInstallDriver(InstallDriverHost& host) : CInstallDriver(host, host) {}
  ~CInstallDriver();

  void SetWorkerLauncher(WorkerLauncher* launcher) { workers_ = launcher; }

  // Starts the run once the main button's checks passed.
  void StartRun(const std::wstring& installFolder);
  // Handles one of the driver's messages; false when the message is not the driver's.
  bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  // Daemon mode: a hub command (WM_COPYDATA).
  void OnHubCommand(const COPYDATASTRUCT* data);

  void RunNextStep();
  // Sends a hub event (daemon mode only).
  void Notify(int event, const std::wstring& id, int progress = 0, int installError = 0);

  StepRunner& runner() { return runner_; }
  // Checked files waiting for the step that uses them (a download's hold for its setup).
  HeldFileShelf& heldFiles() { return heldFiles_; }
  InstallView& host() { return host_; }
  ManifestHeader& header() { return header_; }
  const std::wstring& installFolder() const { return installFolder_; }
  void setInstallFolder(const std::wstring& folder) { installFolder_ = folder; }
  void setManifestPath(const std::wstring& path) { manifestPath_ = path; }
  const std::wstring& manifestPath() const { return manifestPath_; }
  void setSavedManifestStep(const InstallStep& step) { savedManifestStep_ = step; }
  int& manifestRetryCounter() { return manifestRetries_; }
  // The automatic-retry limit is the server's retry policy (ServerRetryPolicy()).
  void setRetryLimit(int limit) { ServerRetryPolicy().downloadRetryNumbers = limit; }
  int retryLimit() const { return ServerRetryPolicy().downloadRetryNumbers; }
  bool runSucceeded() const { return runSucceeded_; }
  void setRunSucceeded(bool value) { runSucceeded_ = value; }
  bool restartRequired() const { return restartRequired_; }
  const std::wstring& successList() const { return successList_; }
  const std::wstring& failureList() const { return failureList_; }
  bool prerequisiteSetupFailed() const { return prerequisiteSetupFailed_; }
  bool installing() const { return installing_; }

  // The "(n/total) text..." line of an install step.
  static std::wstring InstallProgressLine(int position, int total, const std::wstring& productText);

 private:
  void BuildSteps();
  void OnInstallStep();
  void OnUninstallStep();
  void OnFinishStep();
  void OnRestartInstallerStep();
  // WM_MANIFEST_ERROR: the HTTP status (0 when none) and why the transfer failed
  // (TransferFailure, 0 when no transfer was involved).
  void OnManifestError(int httpStatus, int reason);
  void OnReportResult();
  void OnSetupDone(WPARAM kind, int code);
  void HandleInstallFailure(const InstallStep& step, int code);
  void SetProductCaption();
  std::wstring ProductText(const InstallData& data);
  void StartWorker(bool uninstall);

  InstallView& host_;
  StepHandlers& handlers_;
  WorkerLauncher defaultWorkers_;
  WorkerLauncher* workers_ = &defaultWorkers_;
  StepRunner runner_;
  ManifestHeader header_;
  UniqueHandle worker_;
  HeldFileShelf heldFiles_;
  std::wstring installFolder_;
  std::wstring startFolder_;  // as StartRun got it, before the manifest's sub-folder
  std::wstring manifestPath_;
  InstallStep savedManifestStep_;
  int manifestRetries_ = 0;
  // A silent run's manifest is tried as often as a download: three times in all.
  static constexpr int kSilentTries = 3;
  int silentManifestFailures_ = 0;
  bool runSucceeded_ = false;
  bool uninstallFailed_ = false;
  bool restartRequired_ = false;
  bool prerequisiteSetupFailed_ = false;
  bool installing_ = false;
  std::wstring successList_;
  std::wstring failureList_;
};
