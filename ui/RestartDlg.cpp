#include "ui/RestartDlg.h"

#include "common/StringTable.h"

void CRestartDlg::OnInitContents() {
  SetItemText(IDOK, LoadUiString(222).c_str());
  SetItemText(IDCANCEL, LoadUiString(223).c_str());
  SetItemText(IDC_RESTART_TEXT, LoadUiString(225).c_str());
  FitTextHeight(IDC_RESTART_TEXT);
  ::SetWindowTextW(m_hWnd, L"");
}
