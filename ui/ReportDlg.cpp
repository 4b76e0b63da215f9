#include "ui/ReportDlg.h"

#include <algorithm>
#include <vector>

#include "common/StringTable.h"
#include "ui/Drawing.h"

namespace {

constexpr COLORREF kFormBackground = RGB(250, 250, 250);
// The field labels and their texts; the first three stand in a column left of their fields.
constexpr int kLabels[4][2] = {{IDC_REPORT_NAME_LABEL, 315},
                               {IDC_REPORT_EMAIL_LABEL, 316},
                               {IDC_REPORT_SUBJECT_LABEL, 318},
                               {IDC_REPORT_MESSAGE_LABEL, 317}};

}  // namespace

// The address rule of the helpdesk's form: a name of letters, digits, "-", "_" and ".", then "@",
// then a host of lower-case letters and digits, a top-level domain of two or three lower-case
// letters and, optionally, a two-letter country part ("name@host.co.uk"). Checked by hand: a
// regular-expression engine would bring most of the C++ locale library into the exe.
bool ReportEmailAccepted(const std::wstring& email) {
  auto lower = [](wchar_t c) { return c >= L'a' && c <= L'z'; };
  auto digit = [](wchar_t c) { return c >= L'0' && c <= L'9'; };
  auto nameChar = [&](wchar_t c) {
    return lower(c) || digit(c) || (c >= L'A' && c <= L'Z') || c == L'-' || c == L'_' || c == L'.';
  };
  const size_t at = email.find(L'@');
  if (at == std::wstring::npos || at == 0) return false;
  for (size_t i = 0; i < at; ++i) {
    if (!nameChar(email[i])) return false;
  }
  std::vector<std::wstring> parts;
  for (size_t start = at + 1;;) {
    const size_t dot = email.find(L'.', start);
    parts.push_back(email.substr(start, dot == std::wstring::npos ? std::wstring::npos : dot - start));
    if (dot == std::wstring::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 2 && parts.size() != 3) return false;
  auto all = [](const std::wstring& part, auto allowed) {
    for (wchar_t c : part) {
      if (!allowed(c)) return false;
    }
    return true;
  };
  if (parts[0].empty() || !all(parts[0], [&](wchar_t c) { return lower(c) || digit(c); })) return false;
  if (parts[1].size() < 2 || parts[1].size() > 3 || !all(parts[1], lower)) return false;
  return parts.size() == 2 || (parts[2].size() == 2 && all(parts[2], lower));
}

void CReportDlg::OnInit() {
  SetBackgroundColor(kFormBackground);
  labelFont_.reset(CreateDialogFontAt(m_hWnd, 10));
  linkFont_.reset(CreateDialogFontAt(m_hWnd, 10, true));
  for (int i = 0; i < 4; ++i) {
    SetItemText(kLabels[i][0], LoadUiString(kLabels[i][1]).c_str());
    labels_[i].SetPlainText(true);
    labels_[i].SetFont(labelFont_.get());
    labels_[i].SetBackgroundColor(kFormBackground);
    labels_[i].Attach(Item(kLabels[i][0]));
  }
  FitLabels();
  SetItemText(IDC_REPORT_LOG_LINK, L"Installer.log");
  logLink_.SetFont(linkFont_.get());
  logLink_.SetBackgroundColor(kFormBackground);
  logLink_.SetClickAction(CCustomImageCheckCtrlT::ClickAction::kOpenLogFile);
  logLink_.Attach(Item(IDC_REPORT_LOG_LINK));
  EnableItem(IDOK, false);
  ::SetTimer(m_hWnd, kCheckTimer, 100, nullptr);
}

void CReportDlg::FitLabels() {
  // A label draws one line and ends a text that does not fit with an ellipsis: the column
  // widens to its widest text (the fields beside it move right and the form widens), and the
  // message's label, above its field, widens the form from its own right edge.
  int widest = 0;
  for (int i = 0; i < 3; ++i) widest = std::max<int>(widest, ControlTextExtent(Item(kLabels[i][0])).cx);
  const RECT column = ItemRect(kLabels[0][0]);
  WidenAt(column.right, widest - (column.right - column.left));
  const RECT message = ItemRect(kLabels[3][0]);
  WidenAt(message.right, ControlTextExtent(Item(kLabels[3][0])).cx - (message.right - message.left));
  // Each label is as tall as its font's line, around the same middle.
  for (const auto& label : kLabels) {
    RECT r = ItemRect(label[0]);
    const int grow = ControlLineHeight(Item(label[0])) - (r.bottom - r.top);
    if (grow <= 0) continue;
    ::SetWindowPos(Item(label[0]), nullptr, r.left, r.top - grow / 2, r.right - r.left, r.bottom - r.top + grow,
                   SWP_NOZORDER | SWP_NOACTIVATE);
  }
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
