// The install driver: walks the run's step list on the main window's thread. The main window
// forwards the step messages, WM_SETUP_DONE and the hub's WM_COPYDATA commands to it (through
// CInstallSession), and provides the screens and the prompts through InstallView.
#pragma once
#include <windows.h>

#include <string>

#include "common/UniqueHandle.h"
#include "engine/InstallView.h"
#include "engine/RetryRule.h"
#include "engine/SetupWorker.h"
#include "engine/StepContext.h"
#include "engine/StepRunner.h"
#include "manifest/InstallStep.h"
#include "system/BackgroundRemoval.h"
#include "system/HeldFile.h"

// The handlers of the steps that need transfers (manifest download, file download, problem
// report) and of the run's last moments. CInstallSession implements them with the request
// engine; driver tests record them.
class StepHandlers {
 public:
  virtual ~StepHandlers() = default;
  // No local manifest: the step that fetches the run's manifest from the account server.
  virtual InstallStep OnlineManifestStep() = 0;
  virtual void OnFetchManifestStep(const InstallStep& step) = 0;
  virtual void OnDownloadStep(const InstallStep& step) = 0;
  // The download step that follows a starting install step may fetch its file meanwhile; its
  // step still reports it when its turn comes. Dropped when the run gives up.
  virtual void StartDownloadAhead(const InstallStep& step) {}
  virtual void DropDownloadAhead() {}
  virtual void OnSendReportStep(const InstallStep& step) = 0;
  // Runs before the completion page (usage statistics).
  virtual void BeforeFinish() = 0;
  // The report upload was answered with 201.
  virtual bool ReportAccepted() = 0;
  // The seconds the last refused answer's Retry-After asked for; -1 when it named none.
  virtual int LastRetryAfterSeconds() { return -1; }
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

class CInstallDriver : public StepContext {
 public:
  CInstallDriver(InstallView& view, StepHandlers& handlers);
  explicit CInstallDriver(InstallDriverHost& host) : CInstallDriver(host, host) {}
  ~CInstallDriver() override;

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

  // WM_DOWNLOAD_DONE of the manifest download: the list is built from it.
  void OnManifestArrived();
  // A component download's result (`step` as it began): the next step, or a retry or giving up.
  void OnDownloadResult(const InstallStep& step, const StepResult& result);

  // StepContext
  InstallView& view() override { return host_; }
  void NotifyStep(int event, const std::wstring& id, int progress) override { Notify(event, id, progress); }
  HeldFileShelf& heldFiles() override { return heldFiles_; }
  const InstallStep& currentStep() const override { return runner_.current(); }
  int nextInstallPosition() const override { return runner_.installStepPosition() + 1; }
  int installStepTotal() const override { return runner_.installStepTotal(); }
  void setManifestPath(const std::wstring& path) override { manifestPath_ = path; }

  StepRunner& runner() { return runner_; }
  ManifestHeader& header() { return header_; }
  const std::wstring& installFolder() const { return installFolder_; }
  void setInstallFolder(const std::wstring& folder) { installFolder_ = folder; }
  const std::wstring& manifestPath() const { return manifestPath_; }
  // The manifest step a retry runs again (the run's fetch step).
  void setSavedManifestStep(const InstallStep& step) { savedManifestStep_ = step; }
  // The retry counter the manifest, the self-update and the downloads share.
  RetryCounter& sharedRetries() { return retries_; }
  bool runSucceeded() const { return runSucceeded_; }
  bool restartRequired() const { return restartRequired_; }
  const std::wstring& successList() const { return successList_; }
  const std::wstring& failureList() const { return failureList_; }
  bool prerequisiteSetupFailed() const { return prerequisiteSetupFailed_; }
  bool installing() const { return installing_; }
  // The last download (manifest or component) arrived well; a manifest error clears it (usage
  // statistics).
  bool downloadOk() const { return downloadOk_; }
  void setDownloadOk(bool value) { downloadOk_ = value; }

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
  // True when the step is tried again, false when the run gave it up.
  bool HandleDownloadFailure(InstallStep step, const StepResult& result);
  // Daemon mode: a download given up drops only its item's steps.
  void DropDownloadItem(const InstallStep& step);
  // The list becomes the error page alone.
  void GiveUpToErrorPage();
  // The front step runs again: at once with a window (its prompt was the pause), after the
  // wait rule's pause without one.
  void RetryFrontStep(const FailedTry& failure);
  void OnRetryWaitOver();
  // Daemon mode's timer: ends the run once the hub's window is gone and no step is left.
  void WatchHub();
  void OnReportResult();
  void OnSetupDone(WPARAM kind, int code);
  void HandleInstallFailure(const InstallStep& step, int code);
  void SetProductCaption();
  std::wstring ProductText(const InstallData& data);
  void StartWorker(bool uninstall);
  // Deletes a setup the run is done with; the run's end does not wait for it when nothing but
  // that end is left (the driver's end waits for it instead).
  void DeleteDownloadedFile(const std::wstring& path);

  InstallView& host_;
  StepHandlers& handlers_;
  WorkerLauncher defaultWorkers_;
  WorkerLauncher* workers_ = &defaultWorkers_;
  StepRunner runner_;
  ManifestHeader header_;
  UniqueHandle worker_;
  HeldFileShelf heldFiles_;
  BackgroundRemoval removal_;
  std::wstring installFolder_;
  std::wstring startFolder_;  // as StartRun got it, before the manifest's sub-folder
  std::wstring manifestPath_;
  InstallStep savedManifestStep_;
  RetryCounter retries_;
  bool runSucceeded_ = false;
  bool uninstallFailed_ = false;
  bool restartRequired_ = false;
  bool prerequisiteSetupFailed_ = false;
  bool installing_ = false;
  bool downloadOk_ = true;
  bool waitingToRetry_ = false;
  std::wstring successList_;
  std::wstring failureList_;
};
