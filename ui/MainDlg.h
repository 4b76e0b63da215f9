// The installer's only top-level window: a modeless dialog that lives for the whole run,
// shows one screen at a time, hosts the install driver, and ends the process when it is
// destroyed.
#pragma once
#include <string>

#include "engine/DownloadStep.h"
#include "engine/InstallDriver.h"
#include "manifest/ManifestFetch.h"
#include "net/TransferOwner.h"
#include "ui/DialogBase.h"

// The request manager is one of the window's bases: transfers report to this window's thread,
// and their files are written by the window (CTransferOwner).
class CMainDlg : public CDialogBase, public InstallDriverHost, public CTransferOwner {
 public:
  CMainDlg();

  // Set when a setup asked for a restart; the process then exits with 3010.
  bool RestartNeeded() const { return m_driver.restartRequired(); }
  CInstallDriver& Driver() { return m_driver; }

  // InstallDriverHost
  HWND Window() override { return m_hWnd; }
  void ShowProgressPage() override;
  bool ProgressCaptionPending() override { return m_captionPending; }
  void SetProgressCaption(const std::wstring& title, const std::wstring& text) override;
  void SetProgress(int percent) override;
  int Progress() override { return m_progress; }
  void SetStatusText(const std::wstring& text) override;
  void ShowCompleted() override;
  void ShowErrorPage() override;
  void ShowReportResult(bool sent) override;
  void EndRun(int quitCode) override;
  int AskRetryOrGiveUp(const std::wstring& message, bool countdownAllowed, bool helpLink) override;
  std::wstring UiString(int id) override;
  void StartOnlineManifestFetch() override;
  void OnFetchManifestStep(const InstallStep& step) override;
  void OnDownloadStep(const InstallStep& step) override;
  void OnSendReportStep(const InstallStep& step) override;
  void BeforeFinish() override {}
  bool ReportAccepted() override { return false; }

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  void OnFinalMessage() override;

  // CTransferOwner
  HWND TransferOwnerWindow() const override { return m_hWnd; }
  void ShowTransferProgress(int value) override { SetProgress(value); }
  void OnTransferPercent(int percent) override { m_download.OnTransferPercent(percent); }

 private:
  void OnInitDialog();
  void OnCommand(int id);
  void OnMainAction();
  void OnCompletionAction();
  void OnCloseRequest();
  void AllowHubMessages();

  CInstallDriver m_driver;
  CManifestFetch m_manifest;
  CDownloadStep m_download;
  std::wstring m_installFolder;
  bool m_captionPending = true;
  int m_progress = 0;
  int m_quitCode = 0;
};
