#include "ui/RestartDlg.h"

#include <algorithm>

#include "common/StringTable.h"
#include "ui/Drawing.h"

void CRestartDlg::OnInitContents() {
  // The two answers stay side by side and equally wide: the row below widens them together
  // instead of the answer growing to the left on its own.
  m_okButton.SetGrowToText(false);
  SetItemText(IDOK, LoadUiString(222).c_str());
  SetItemText(IDCANCEL, LoadUiString(223).c_str());
  FitButtons();
  SetItemText(IDC_RESTART_TEXT, LoadUiString(225).c_str());
  FitTextHeight(IDC_RESTART_TEXT);
  ::SetWindowTextW(m_hWnd, L"");
}

void CRestartDlg::FitButtons() {
  const int margin = 2 * CCustomMainButtonCtrlT::TextMargin(WindowDpi(m_hWnd));
  int needed = 0;
  for (int id : {IDOK, IDCANCEL}) needed = std::max<int>(needed, ControlTextExtent(Item(id)).cx + margin);
  for (int id : {IDOK, IDCANCEL}) {
    const RECT button = ItemRect(id);
    WidenAt(button.right, needed - (button.right - button.left));
  }
}
