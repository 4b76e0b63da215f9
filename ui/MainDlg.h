// The installer's only top-level window: a modeless dialog that lives for the whole run,
// shows one screen at a time, and ends the process when it is destroyed.
#pragma once
#include <string>

#include "ui/DialogBase.h"

class CMainDlg : public CDialogBase {
 public:
  CMainDlg();

  // Set when a setup asked for a restart; the process then exits with 3010.
  bool RestartNeeded() const { return m_restartNeeded; }
  // The run's working folder: %TEMP%\TavoInstaller\<installId>.
  const std::wstring& WorkFolder() const { return m_workFolder; }

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  void OnFinalMessage() override;

 private:
  void OnInitDialog();
  void OnCommand(int id);
  void OnMainAction();
  void OnCloseRequest();
  // Hands the installation over to the install driver.
  void StartInstallDriver();
  // Destroys the window; the message loop then ends with `quitCode`.
  void EndRun(int quitCode);
  void PrepareWorkFolder();

  std::wstring m_workFolder;
  bool m_runSucceeded = false;
  bool m_restartNeeded = false;
  int m_quitCode = 0;
};
