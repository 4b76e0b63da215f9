// The question whether to restart the computer now (1) or later (2).
#pragma once
#include "ui/PopupDialogBase.h"

class CRestartDlg : public CPopupDialogBase<IDD_RESTART> {
 public:
  void OnInitContents() override;

 private:
  // Widens both answers to the longer text when it does not fit, and the dialog with them.
  void FitButtons();
};
