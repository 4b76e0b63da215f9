// One run's engine as the main window sees it: the install driver, the request engine that
// carries the run's transfers, and what uses it (manifest fetch, download, self-update), the
// install folder and the products the installation settings list. The window is only the view:
// it implements InstallView and SelfUpdateView and forwards its messages here.
#pragma once
#include <windows.h>

#include <string>

#include "engine/DownloadStep.h"
#include "engine/InstallDriver.h"
#include "engine/ManifestFetch.h"
#include "engine/SelfUpdate.h"
#include "engine/TransferOwner.h"
#include "telemetry/UsageStats.h"

class CInstallSession : public StepHandlers {
 public:
  CInstallSession(InstallView& view, SelfUpdateView& updateScreens);

  CInstallDriver& Driver() { return driver_; }
  CManifestFetch& Manifest() { return manifest_; }
  CDownloadStep& Download() { return download_; }
  CSelfUpdate& SelfUpdate() { return selfUpdate_; }
  UsageStats& Stats() { return stats_; }

  // The install folder the user sees and the run starts from (the manifest's own sub-folder is
  // joined by the run, once): /installpath or Program Files\Tavo. One that cannot be made
  // falls back to the user's "TavoApps", except an administrator's /installpath in a run
  // without a window, which the start check then refuses.
  void ChooseInstallFolder();
  const std::wstring& InstallFolder() const { return installFolder_; }
  void SetInstallFolder(const std::wstring& folder) { installFolder_ = folder; }

  // A manifest file lies beside the installer: a local test run (no update check, no fetch).
  static bool HasLocalManifest();
  // What starts while the first screen shows: the general settings request (which tunes the
  // retry policy) and the update check. True when the update check started: an outdated
  // installer is replaced before anything else happens.
  bool StartBackgroundRequests();
  // The automatic retry's countdown in seconds, as the server's settings last set it.
  static int RetryCountdownSeconds();

  // The main action's record of the user's options: the improvement-program box (unless the
  // run is silent; a consent recorded on the machine wins, `consentRecorded` tells), the
  // file-association box, then the launch registry tidied. Returns the run's consent.
  int RecordUserOptions(bool improvementTicked, bool fileAssociationTicked, bool& consentRecorded);
  // Hands the installation (or uninstallation) to the driver after the start event and the
  // machine's description.
  void BeginRun(int consent, bool autoUpdateTicked, bool offerShown, bool offerAccepted);
  // The problem report the user wrote on the error screen, sent as the run's next step; the
  // view hears ShowReportResult.
  void SendProblemReport(const std::wstring& name, const std::wstring& email, const std::wstring& subject,
                         const std::wstring& message);
  // Analytics of what the window shows and does; StopReporting when the window goes.
  static void ReportScreen(const char* name);
  static void ReportClose();
  static void StopReporting();

  // The manifest whose products the installation settings list: fetched early (at most once a
  // run; a local manifest is ready at once). The view hears SettingsManifestReady when it is.
  void StartSettingsPrefetch();
  bool SettingsListReady() const { return settingsListReady_; }
  // That manifest's steps, parsed once, with nothing deselected: the list shows every product,
  // the ones the user unticked unticked.
  const StepList& SettingsSteps();

  // The user started the installation or uninstallation: arms the usage statistics unless
  // the run is silent, hub-driven or the VL variant; the record tells whether the partner offer
  // was shown and its box ticked.
  void OnRunStarting(bool offerShown, bool offerAccepted);
  // The window is being closed by the user: a run still at work counts as cancelled, and the
  // statistics go now (at most once per run).
  void OnWindowClosing();

  // Handles the driver's messages, the transfers' results and the transfer timer; false when
  // the message is not the engine's.
  bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

  // StepHandlers
  InstallStep OnlineManifestStep() override { return manifest_.StartRun(); }
  void OnFetchManifestStep(const InstallStep& step) override { manifest_.OnFetchStep(step); }
  void OnDownloadStep(const InstallStep& step) override { download_.Begin(step); }
  void StartDownloadAhead(const InstallStep& step) override { download_.StartAhead(step); }
  void DropDownloadAhead() override { download_.DropAhead(); }
  void OnSendReportStep(const InstallStep& step) override;
  void BeforeFinish() override;
  bool ReportAccepted() override;
  int LastRetryAfterSeconds() override { return transfers_.LastRetryAfterSeconds(); }

 private:
  // The run's transfers report to the view's window (task messages, transfer timer) and show
  // their progress on it.
  class Transfers : public CTransferOwner {
   public:
    Transfers(InstallView& view, CDownloadStep& download) : view_(view), download_(download) {}

   protected:
    HWND TransferOwnerWindow() const override { return view_.Window(); }
    void ShowTransferProgress(int value) override { view_.SetProgress(value); }
    void OnTransferPercent(int percent) override { download_.OnTransferPercent(percent); }
    void OnTransferBytes(double done, double total) override { view_.ShowTransferDetail(done, total); }

   private:
    InstallView& view_;
    CDownloadStep& download_;
  };

  InstallView& view_;
  CInstallDriver driver_;
  CDownloadStep download_;
  Transfers transfers_;
  CManifestFetch manifest_;
  CSelfUpdate selfUpdate_;
  UsageStats stats_;
  std::wstring installFolder_;
  bool prefetchStarted_ = false;
  bool settingsListReady_ = false;
  bool settingsParsed_ = false;
  StepList settingsSteps_;
};
