// The installer's only top-level window: a modeless dialog that lives for the whole run,
// shows one screen at a time, hosts the install driver, and ends the process when it is
// destroyed.
#pragma once
#include <string>

#include "engine/InstallSession.h"
#include "ui/DialogBase.h"

// The window is the engine's view: it shows what the install session asks for and forwards the
// engine's messages to it.
class CMainDlg : public CDialogBase, public InstallView, public SelfUpdateView {
 public:
  CMainDlg();

  // Set when a setup asked for a restart; the process then exits with 3010.
  bool RestartNeeded() { return m_session.Driver().restartRequired(); }
  CInstallDriver& Driver() { return m_session.Driver(); }

  // InstallView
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

  // SelfUpdateView
  void ShowSelfUpdateScreen(int state, const std::wstring& text, const std::wstring& status) override;
  void ContinueAfterSelfUpdate() override;

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  void OnFinalMessage() override;

 private:
  void OnInitDialog();
  void OnCommand(int id);
  void OnMainAction();
  void OnCompletionAction();
  void OnCloseRequest();
  void AllowHubMessages();

  CInstallSession m_session;
  std::wstring m_installFolder;
  bool m_captionPending = true;
  bool m_autoStartPending = false;  // /accepteula waits for the update check
  int m_progress = 0;
  int m_quitCode = 0;
};
