// The problem-report form: name, e-mail, subject and message, a link to the run's log, and a
// "Send" button that is enabled only while every field is filled and the address is usable.
#pragma once
#include <string>

#include "ui/PopupDialogBase.h"

struct ReportFormTexts {
  bool sent = false;
  std::wstring name, email, subject, message;
};

// The address rule of the form: the whole text must match
// ([0-9A-Za-z\-_\.]+)@([0-9a-z]+\.[a-z]{2,3}(\.[a-z]{2})?).
bool ReportEmailAccepted(const std::wstring& email);

class CReportDlg : public CPopupDialogBase<IDD_REPORT> {
 public:
  static constexpr UINT_PTR kCheckTimer = 1001;
  const ReportFormTexts& Result() const { return result_; }

 protected:
  bool OnDialogMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 private:
  void OnInit();
  // Gives every field label the room its text needs in the UI language.
  void FitLabels();
  void UpdateSend();
  ReportFormTexts result_;
  CCustomImageCheckCtrlT labels_[4]{CCustomImageCheckCtrlT::Mode::kText, CCustomImageCheckCtrlT::Mode::kText,
                                    CCustomImageCheckCtrlT::Mode::kText, CCustomImageCheckCtrlT::Mode::kText};
  CCustomImageCheckCtrlT logLink_{CCustomImageCheckCtrlT::Mode::kText};
  UniqueFont labelFont_, linkFont_;
};
