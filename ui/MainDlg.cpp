#include "ui/MainDlg.h"

#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include "app/InstallLog.h"
#include "app/InstallStartOptions.h"
#include "app/RunSettings.h"
#include "resources/resource.h"

namespace {
const wchar_t kWindowText[] = L"Tavo Installer 3.0.3.17";
}

CMainDlg::CMainDlg() : CDialogBase(IDD_MAINDLG) {}

bool CMainDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (message) {
    case WM_INITDIALOG:
      OnInitDialog();
      result = TRUE;
      return true;
    case WM_COMMAND:
      OnCommand(LOWORD(wParam));
      return true;
    case WM_CLOSE:
      OnCloseRequest();
      return true;
    case WM_DESTROY:
      // The run's outcome is fixed when the window goes: -1 unless the install engine
      // recorded success.
      ExitCodeOverride() = m_runSucceeded ? 0 : -1;
      InstallLog::CloseLogFile();
      return true;
  }
  return false;
}

void CMainDlg::OnFinalMessage() { ::PostQuitMessage(m_quitCode); }

void CMainDlg::PrepareWorkFolder() {
  wchar_t temp[MAX_PATH + 1] = {};
  DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
  std::wstring folder(temp, length > MAX_PATH ? 0 : length);
  if (!folder.empty() && folder.back() != L'\\') folder.push_back(L'\\');
  m_workFolder = folder + L"TavoInstaller\\" + Settings().installId;
  ::SHCreateDirectoryExW(nullptr, m_workFolder.c_str(), nullptr);
}

void CMainDlg::OnInitDialog() {
  const RunSettings& settings = Settings();
  PrepareWorkFolder();
  InstallLog::OpenLogFile(m_workFolder);
  LogDebug(L"%s", ::GetCommandLineW());
  if (!settings.appName.empty())
    LogInfo(L"Get Start Info from how to web, appName: %s, usecaseId: %s, startApp: %s.", settings.appName.c_str(),
            settings.usecaseId.c_str(), settings.startApp.c_str());

  if (HICON icon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_MAINICON))) {
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  }
  ::SetWindowTextW(m_hWnd, kWindowText);
  ::SetWindowLongPtrW(m_hWnd, GWL_STYLE, ::GetWindowLongPtrW(m_hWnd, GWL_STYLE) & ~WS_MAXIMIZEBOX);

  SetItemText(IDC_SCREEN_TITLE, kWindowText);
  SetItemText(IDC_MAIN_BUTTON, L"Install Now");
  SetChecked(IDC_ACCEPT_EULA, settings.uninstallMode != FALSE);
  SetChecked(IDC_FILE_ASSOC, true);
  ::SendMessageW(Item(IDC_PROGRESS_BAR), PBM_SETRANGE32, 0, 100);

  LogInfo(L"Installer ID:%s", settings.installId.c_str());
  LogInfo(L"SilentMode:%d strInstallPath:%s UseExtension:%d", settings.silent, settings.installPath.c_str(),
          settings.useExtension);

  if (settings.acceptEula) {
    LogInfo(L"The parameter /accepteula=yes, automatic install");
    ::PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_MAIN_BUTTON, BN_CLICKED), 0);
  }
  if (!settings.silent) {
    ::ShowWindow(m_hWnd, SW_SHOW);
    ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ::SetWindowPos(m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  }
  EnableItem(IDC_MAIN_BUTTON, settings.uninstallMode || IsChecked(IDC_ACCEPT_EULA));
}

void CMainDlg::OnCommand(int id) {
  switch (id) {
    case IDC_MAIN_BUTTON:
      OnMainAction();
      break;
    case IDC_ACCEPT_EULA:
      EnableItem(IDC_MAIN_BUTTON, IsChecked(IDC_ACCEPT_EULA));
      break;
    case IDCANCEL:
    case IDC_CLOSE_BUTTON:
      OnCloseRequest();
      break;
  }
}

void CMainDlg::OnMainAction() {
  EnableItem(IDC_MAIN_BUTTON, false);
  RecordExtensionChoice(IsChecked(IDC_FILE_ASSOC));
  StartInstallDriver();
}

void CMainDlg::StartInstallDriver() {
  // No step source is wired in yet: with nothing to install the run ends at once, and since no
  // setup reported success its outcome is a failure.
  LogInfo(L"Nothing to install.");
  if (Settings().silent) EndRun(0);
}

void CMainDlg::OnCloseRequest() { EndRun(0); }

void CMainDlg::EndRun(int quitCode) {
  m_quitCode = quitCode;
  if (m_hWnd) ::DestroyWindow(m_hWnd);
}
