/*
 * Shows running applications that must be closed before installing, and lets the user close them
 * automatically or by hand. CheckRunningApplications scans first and shows the dialog only when
 * something is running. Choosing the manual way makes OK rescan, and the dialog stays open while
 * anything is still found. The automatic choice only ends the dialog, and the stopping is done by
 * CheckRunningApplications once DoModal returns.
 */
#include "ui/ProcessCheckDlg.h"

#include "common/StringTable.h"

void CProcessCheckDlg::OnInit() {
  ::SetWindowTextW(m_hWnd, L"Tavo Installer");
  // The created font replaces the template's font on every control, including the two drawn
  // buttons.
  font_.reset(CreatePointFont(L"Segoe UI", 8, WindowDpi(m_hWnd)));
  for (int id : {IDC_PROCESS_TEXT, IDC_PROCESS_LIST, IDC_PROCESS_AUTO, IDC_PROCESS_MANUAL, IDC_PROCESS_OK,
                 IDC_PROCESS_CANCEL})
    ::SendMessageW(Item(id), WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
  SetItemText(IDC_PROCESS_TEXT, LoadUiString(324).c_str());
  SetItemText(IDC_PROCESS_OK, LoadUiString(257).c_str());
  SetItemText(IDC_PROCESS_CANCEL, LoadUiString(256).c_str());
  SetItemText(IDC_PROCESS_AUTO, LoadUiString(325).c_str());
  SetItemText(IDC_PROCESS_MANUAL, LoadUiString(326).c_str());
  SetChecked(IDC_PROCESS_AUTO, true);
  okButton_.SetFont(font_.get());
  cancelButton_.SetFont(font_.get());
  okButton_.Attach(Item(IDC_PROCESS_OK));
  cancelButton_.Attach(Item(IDC_PROCESS_CANCEL));
  FillList();
}

void CProcessCheckDlg::FillList() {
  HWND list = Item(IDC_PROCESS_LIST);
  ::SendMessageW(list, LB_RESETCONTENT, 0, 0);
  for (size_t i = 0; i < check_.Count(); ++i) {
    std::wstring name = check_.NameAt(i);
    LRESULT at = ::SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    // The item data keeps each name's index in check_, so an entry can be matched back to the scan
    // whatever order the list box holds them in.
    if (at >= 0) ::SendMessageW(list, LB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(i));
  }
}

void CProcessCheckDlg::OnOk() {
  if (IsChecked(IDC_PROCESS_AUTO)) {
    automatic_ = true;
    EndDialog(IDOK);
    return;
  }
  // The user says the applications are closed: believe it only when a fresh look agrees.
  RunningAppCheck::EnableDebugPrivilege();
  check_.Scan();
  // Something is still running: the list is refilled with what remains and the dialog stays open.
  if (check_.Count() > 0) {
    FillList();
    return;
  }
  EndDialog(IDOK);
}

bool CProcessCheckDlg::OnDialogMessage(UINT message, WPARAM wParam, LPARAM, LRESULT&) {
  if (message == WM_INITDIALOG) {
    OnInit();
    return true;
  }
  if (message != WM_COMMAND) return false;
  switch (LOWORD(wParam)) {
    case IDC_PROCESS_OK:
    case IDOK:
      OnOk();
      return true;
    case IDC_PROCESS_CANCEL:
    case IDCANCEL:
      EndDialog(IDCANCEL);
      return true;
  }
  return false;
}

bool CheckRunningApplications(HWND owner, bool closeBrowser) {
  RunningAppCheck check;
  check.BuildTable();
  RunningAppCheck::EnableDebugPrivilege();
  check.Scan();
  // The browser is added to the list only when the caller asks for it to be closed.
  if (closeBrowser && check.ChromeRunning()) check.AddRunning(L"chrome.exe");
  // With nothing running, the dialog is never shown and the check passes.
  if (check.Count() == 0) return true;
  CProcessCheckDlg dialog(check);
  // Cancel, or any result other than OK, stops the install.
  if (dialog.DoModal(owner) != IDOK) return false;
  if (dialog.AutomaticChosen()) {
    check.StopSpecialApplications();
    check.TerminateSuiteApplications();
    if (closeBrowser) check.CloseChrome();
  }
  return true;
}
