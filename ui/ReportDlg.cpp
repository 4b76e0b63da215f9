#include "ui/ReportDlg.h"

#include <regex>

#include "common/StringTable.h"

namespace {

constexpr COLORREF kFormBackground = RGB(250, 250, 250);

}  // namespace

bool ReportEmailAccepted(const std::wstring& email) {
  static const std::wregex rule(L"([0-9A-Za-z\\-_\\.]+)@([0-9a-z]+\\.[a-z]{2,3}(\\.[a-z]{2})?)");
  return std::regex_match(email, rule);
}

void CReportDlg::OnInit() {
  SetBackgroundColor(kFormBackground);
  labelFont_.reset(CreateDialogFontAt(m_hWnd, 10));
  linkFont_.reset(CreateDialogFontAt(m_hWnd, 10, true));
  static const int kLabels[4][2] = {{IDC_REPORT_NAME_LABEL, 315},
                                    {IDC_REPORT_EMAIL_LABEL, 316},
                                    {IDC_REPORT_SUBJECT_LABEL, 318},
                                    {IDC_REPORT_MESSAGE_LABEL, 317}};
  for (int i = 0; i < 4; ++i) {
    SetItemText(kLabels[i][0], LoadUiString(kLabels[i][1]).c_str());
    labels_[i].SetPlainText(true);
    labels_[i].SetFont(labelFont_.get());
    labels_[i].SetBackgroundColor(kFormBackground);
    labels_[i].Attach(Item(kLabels[i][0]));
  }
  SetItemText(IDC_REPORT_LOG_LINK, L"Installer.log");
  logLink_.SetFont(linkFont_.get());
  logLink_.SetBackgroundColor(kFormBackground);
  logLink_.SetClickAction(CCustomImageCheckCtrlT::ClickAction::kOpenLogFile);
  logLink_.Attach(Item(IDC_REPORT_LOG_LINK));
  EnableItem(IDOK, false);
  ::SetTimer(m_hWnd, kCheckTimer, 100, nullptr);
}

void CReportDlg::UpdateSend() {
  bool filled = !ItemText(IDC_REPORT_NAME).empty() && !ItemText(IDC_REPORT_EMAIL).empty() &&
                !ItemText(IDC_REPORT_MESSAGE).empty() && !ItemText(IDC_REPORT_SUBJECT).empty();
  bool enable = filled && ReportEmailAccepted(ItemText(IDC_REPORT_EMAIL));
  if ((::IsWindowEnabled(Item(IDOK)) != FALSE) != enable) EnableItem(IDOK, enable);
}

bool CReportDlg::OnDialogMessage(UINT message, WPARAM wParam, LPARAM, LRESULT&) {
  switch (message) {
    case WM_INITDIALOG:
      OnInit();
      return true;
    case WM_TIMER:
      if (wParam != kCheckTimer) return false;
      UpdateSend();
      return true;
    case WM_COMMAND:
      if (HIWORD(wParam) == EN_CHANGE) {
        UpdateSend();
        return true;
      }
      if (LOWORD(wParam) == IDOK) {
        // Enter in a field presses the default button even while it is disabled.
        UpdateSend();
        if (!::IsWindowEnabled(Item(IDOK))) return true;
        result_.name = ItemText(IDC_REPORT_NAME);
        result_.email = ItemText(IDC_REPORT_EMAIL);
        result_.subject = ItemText(IDC_REPORT_SUBJECT);
        result_.message = ItemText(IDC_REPORT_MESSAGE);
        result_.sent = true;
        EndDialog(IDOK);
        return true;
      }
      return false;
    case WM_DESTROY:
      ::KillTimer(m_hWnd, kCheckTimer);
      return false;
  }
  return false;
}
