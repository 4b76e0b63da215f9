// One run's engine as the main window sees it: the install driver, the request engine that
// carries the run's transfers, and what uses it (manifest fetch, download, self-update). The
// window is only the view: it implements InstallView and SelfUpdateView and forwards its
// messages here.
#pragma once
#include <windows.h>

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
};
