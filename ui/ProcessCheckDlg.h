// The running-applications dialog and the check around it that the main action runs before
// an interactive installation: list the suite's running applications and, at the user's
// choice, close them or wait until the user has closed them.
#pragma once
#include "system/RunningApps.h"
#include "ui/PopupDialogBase.h"

class CProcessCheckDlg : public CPopupDialogBase<IDD_PROCESS_CHECK> {
 public:
  explicit CProcessCheckDlg(RunningAppCheck& check) : check_(check) {}
  // Set when the dialog closed with OK while "Automatically close applications." was chosen.
  bool AutomaticChosen() const { return automatic_; }

 protected:
  bool OnDialogMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 private:
  void OnInit();
  void FillList();
  void OnOk();
  RunningAppCheck& check_;
  bool automatic_ = false;
  UniqueFont font_;
  CCustomMainButtonCtrlT okButton_;
  CCustomButtonCtrlT cancelButton_;
};

// The whole check: true when the installation may go on (nothing runs, or the user chose how
// to close them), false when the user cancelled. `closeBrowser` is the accepted partner offer.
bool CheckRunningApplications(HWND owner, bool closeBrowser);
