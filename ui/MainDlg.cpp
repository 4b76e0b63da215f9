#include "ui/MainDlg.h"

#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include "common/InstallLog.h"
#include "common/RunSettings.h"
#include "common/StringTable.h"
#include "common/StringUtil.h"
#include "engine/HubProtocol.h"
#include "engine/InstallStartOptions.h"
#include "engine/WindowMessages.h"
#include "resources/resource.h"
#include "services/ServerSettings.h"
#include "system/WorkFolder.h"
#include "telemetry/SystemDescription.h"
#include "ui/ErrorDlg.h"
#include "ui/Languages.h"
#include "ui/ProcessCheckDlg.h"

namespace {

const wchar_t kWindowText[] = L"Tavo Installer 3.0.3.17";

std::wstring DefaultInstallFolder() {
  wchar_t programFiles[MAX_PATH] = {};
  ::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, programFiles);
  return std::wstring(programFiles) + L"\\Tavo";
}

}  // namespace

CMainDlg::CMainDlg()
    : CDialogBase(IDD_MAINDLG), m_session(*this, *this) {}

bool CMainDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (m_session.HandleMessage(message, wParam, lParam)) return true;
  switch (message) {
    case WM_INITDIALOG:
      OnInitDialog();
      result = TRUE;
      return true;
    case WM_COMMAND:
      OnCommand(LOWORD(wParam));
      return true;
    case WM_COPYDATA:
      Driver().OnHubCommand(reinterpret_cast<const COPYDATASTRUCT*>(lParam));
      result = TRUE;
      return true;
    case WM_TIMER:
      if (wParam == kProgressAnimationTimerId) {
        // The bar creeps forward while a worker runs, never past 99 before it reports.
        if (m_progress < 99) SetProgress(m_progress + 1);
        return true;
      }
      return false;
    case WM_CLOSE:
      OnCloseRequest();
      return true;
    case WM_DESTROY:
      // The run's outcome is fixed when the window goes: -1 unless a setup reported success.
      ExitCodeOverride() = Driver().runSucceeded() ? 0 : -1;
      InstallLog::CloseLogFile();
      return true;
  }
  return false;
}

void CMainDlg::OnFinalMessage() { ::PostQuitMessage(m_quitCode); }

void CMainDlg::AllowHubMessages() {
  // The hub runs unelevated: let its WM_COPYDATA through to this elevated window.
  using FilterFn = BOOL(WINAPI*)(HWND, UINT, DWORD, void*);
  auto filter = reinterpret_cast<FilterFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "ChangeWindowMessageFilterEx")));
  if (filter) filter(m_hWnd, WM_COPYDATA, 1 /* MSGFLT_ALLOW */, nullptr);
}

void CMainDlg::OnInitDialog() {
  const RunSettings& settings = Settings();
  if (settings.daemon) AllowHubMessages();
  CreateRunWorkFolder();
  InstallLog::OpenLogFile(RunWorkFolder());
  LogDebug(L"%s", ::GetCommandLineW());
  if (!settings.appName.empty())
    LogInfo(L"Get Start Info from how to web, appName: %s, usecaseId: %s, startApp: %s.", settings.appName.c_str(),
            settings.usecaseId.c_str(), settings.startApp.c_str());
  ApplyStartupLanguage();

  if (HICON icon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_MAINICON))) {
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  }
  ::SetWindowTextW(m_hWnd, kWindowText);
  ::SetWindowLongPtrW(m_hWnd, GWL_STYLE, ::GetWindowLongPtrW(m_hWnd, GWL_STYLE) & ~WS_MAXIMIZEBOX);

  m_installFolder = settings.installPath.empty() ? DefaultInstallFolder() : settings.installPath;
  SetItemText(IDC_SCREEN_TITLE, kWindowText);
  SetItemText(IDC_SCREEN_TEXT, m_installFolder.c_str());
  SetItemText(IDC_MAIN_BUTTON, L"Install Now");
  SetChecked(IDC_ACCEPT_EULA, settings.uninstallMode != FALSE);
  SetChecked(IDC_FILE_ASSOC, true);
  ::SendMessageW(Item(IDC_PROGRESS_BAR), PBM_SETRANGE32, 0, 100);

  LogInfo(L"Installer ID:%s", settings.installId.c_str());
  LogInfo(L"SilentMode:%d strInstallPath:%s UseExtension:%d", settings.silent, settings.installPath.c_str(),
          settings.useExtension);

  // The retry policy starts from its defaults; the server may tune it while the first screens
  // show. A local test run and the VL variant never ask.
  ServerRetryPolicy().Reset();
  if (WantsGeneralSettings(!FindLocalManifest().empty(), settings.installId) && !StartGeneralSettingsRequest())
    LogError(L"Cannot start the retry settings request (%d).", static_cast<int>(::GetLastError()));

  // An outdated installer is replaced before anything else happens: an automatic start waits
  // for the update check.
  const bool updateCheck =
      settings.selfUpdate && FindLocalManifest().empty() && m_session.SelfUpdate().StartUpdateCheck(false);
  if (settings.acceptEula) {
    LogInfo(L"The parameter /accepteula=yes, automatic install");
    if (updateCheck) {
      m_autoStartPending = true;
    } else {
      ::PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_MAIN_BUTTON, BN_CLICKED), 0);
    }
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
    case IDC_COMPLETE_BUTTON:
      OnCompletionAction();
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
  const RunSettings& settings = Settings();
  // The partner offer's browser is not offered by this window yet, so it is never closed.
  if (!settings.silent && !settings.daemon && !settings.uninstallMode && !CheckRunningApplications(m_hWnd, false))
    return;
  EnableItem(IDC_MAIN_BUTTON, false);
  RecordExtensionChoice(IsChecked(IDC_FILE_ASSOC));
  LogSystemDescription();
  m_session.OnRunStarting();
  Driver().StartRun(m_installFolder);
}

void CMainDlg::OnCompletionAction() {
  if (Settings().daemon) NotifyHub(Settings().hubWindow, m_hWnd, kHubEventApplicationStarted, L"");
  EndRun(0);
}

void CMainDlg::OnCloseRequest() {
  m_session.OnWindowClosing();
  EndRun(0);
}

void CMainDlg::EndRun(int quitCode) {
  m_quitCode = quitCode;
  if (m_hWnd) ::DestroyWindow(m_hWnd);
}

void CMainDlg::ShowProgressPage() {
  ShowItem(IDC_ACCEPT_EULA, false);
  ShowItem(IDC_MAIN_BUTTON, false);
  ShowItem(IDC_PROGRESS_BAR, true);
  ShowItem(IDC_STATUS_TEXT, true);
  ShowItem(IDC_PERCENT_TEXT, true);
  SetProgress(0);
}

void CMainDlg::ShowSelfUpdateScreen(int, const std::wstring& text, const std::wstring& status) {
  ShowProgressPage();
  SetItemText(IDC_SCREEN_TEXT, text.c_str());
  SetStatusText(status);
}

void CMainDlg::ContinueAfterSelfUpdate() {
  ShowItem(IDC_PROGRESS_BAR, false);
  ShowItem(IDC_STATUS_TEXT, false);
  ShowItem(IDC_PERCENT_TEXT, false);
  ShowItem(IDC_ACCEPT_EULA, true);
  ShowItem(IDC_MAIN_BUTTON, true);
  SetItemText(IDC_SCREEN_TEXT, m_installFolder.c_str());
  if (m_autoStartPending) {
    m_autoStartPending = false;
    ::PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_MAIN_BUTTON, BN_CLICKED), 0);
  }
}

void CMainDlg::SetProgressCaption(const std::wstring& title, const std::wstring& text) {
  m_captionPending = false;
  SetItemText(IDC_SCREEN_TITLE, title.c_str());
  SetItemText(IDC_SCREEN_TEXT, text.c_str());
}

void CMainDlg::SetProgress(int percent) {
  m_progress = percent < 0 ? 0 : percent > 100 ? 100 : percent;
  ::SendMessageW(Item(IDC_PROGRESS_BAR), PBM_SETPOS, static_cast<WPARAM>(m_progress), 0);
  SetItemText(IDC_PERCENT_TEXT, (std::to_wstring(m_progress) + L"%").c_str());
}

void CMainDlg::SetStatusText(const std::wstring& text) { SetItemText(IDC_STATUS_TEXT, text.c_str()); }

void CMainDlg::ShowCompleted() {
  ShowItem(IDC_MAIN_BUTTON, false);
  ShowItem(IDC_COMPLETE_BUTTON, true);
  SetItemText(IDC_COMPLETE_BUTTON, UiString(142).c_str());
  // A silent run takes the completion action at once.
  if (Settings().silent) ::PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_COMPLETE_BUTTON, BN_CLICKED), 0);
}

void CMainDlg::ShowErrorPage() {
  ShowItem(IDC_PROGRESS_BAR, false);
  ShowItem(IDC_STATUS_TEXT, false);
  ShowItem(IDC_PERCENT_TEXT, false);
  ShowItem(IDC_SECONDARY_TEXT, false);
  SetItemText(IDC_SCREEN_TITLE, UiString(141).c_str());
  SetItemText(IDC_SCREEN_TEXT, UiString(221).c_str());
  if (Settings().silent) EndRun(0);
}

void CMainDlg::ShowReportResult(bool sent) { SetItemText(IDC_SCREEN_TEXT, UiString(sent ? 136 : 319).c_str()); }

int CMainDlg::AskRetryOrGiveUp(const std::wstring& message, bool countdownAllowed, bool helpLink) {
  if (Settings().silent) return 0;
  int countdown = countdownAllowed ? ServerRetryPolicy().downloadRetryInterval.load() : 0;
  return AskRetry(m_hWnd, message, L"Tavo Installer", helpLink, countdown) == 1 ? 1 : 0;
}

std::wstring CMainDlg::UiString(int id) { return LoadUiString(static_cast<UINT>(id)); }
