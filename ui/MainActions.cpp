// What the main window's buttons and links do: the main action (with the start checks the
// engine makes), the completion action, closing, the links, the folder picker and the
// language change.
#include "ui/MainDlg.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include "common/InstallLog.h"
#include "common/RunSettings.h"
#include "common/StringTable.h"
#include "common/StringUtil.h"
#include "engine/CompletionActions.h"
#include "engine/HubProtocol.h"
#include "engine/InstallPreflight.h"
#include "resources/resource.h"
#include "system/ComputerRestart.h"
#include "system/DesktopLaunch.h"
#include "system/FileHelpers.h"
#include "system/LaunchRegistry.h"
#include "ui/ErrorDlg.h"
#include "ui/Languages.h"
#include "ui/MainWindowParts.h"
#include "ui/ProcessCheckDlg.h"
#include "ui/ReportDlg.h"
#include "ui/RestartDlg.h"
#include "ui/UIStrings.h"

using namespace main_window;

namespace {

// Opened from the screen text's link while the error outcome is showing.
const wchar_t kSupportSolutions[] = L"https://support.tavo.example/en/support/solutions";
// The partner offer's terms and privacy links.
const wchar_t kPartnerTerms[] = L"https://companion.partner.example/terms";
const wchar_t kPartnerPrivacy[] = L"https://companion.partner.example/privacy";

// BFFM_INITIALIZED arrives once the folder dialog is ready, and BFFM_SETSELECTIONW with TRUE reads
// `data` as a path string. This preselects the folder that OnBrowseFolder passes in lParam.
int CALLBACK BrowseCallback(HWND dialog, UINT message, LPARAM, LPARAM data) {
  if (message == BFFM_INITIALIZED) ::SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, data);
  return 0;
}

}  // namespace

void CMainDlg::OnMainAction() {
  const RunSettings& settings = Settings();
  // On the error screen, the main button ends the run once a report result is showing. Before
  // that, it opens the report form and sends only a submitted one.
  if (m_screen == kScreenError) {
    if (m_outcome == kOutcomeReportResult) {
      EndRun(0);
      return;
    }
    CReportDlg dialog;
    dialog.DoModal(m_hWnd);
    const ReportFormTexts& form = dialog.Result();
    if (!form.sent) return;
    // Disabled so that a second click cannot send the report again.
    EnableItem(IDC_MAIN_BUTTON, false);
    m_session.SendProblemReport(form.name, form.email, form.subject, form.message);
    return;
  }
  if (m_screen != kScreenWelcome && m_screen != kScreenUninstallWelcome) return;
  // Shown installs only: a false answer from the running-application check stops the start.
  if (!settings.silent && !settings.uninstallMode && !CheckRunningApplications(m_hWnd, m_partnerOffer && IsChecked(IDC_OFFER_CHECK)))
    return;

  bool consentRecorded = false;
  // The session may record a consent other than the box's state; the box then shows what was
  // recorded.
  const int consent = m_session.RecordUserOptions(IsChecked(IDC_IMPROVEMENT), IsChecked(IDC_FILE_ASSOC), consentRecorded);
  if (consentRecorded) SetChecked(IDC_IMPROVEMENT, consent != 0);

  const Preflight check = CheckBeforeInstall(m_session.InstallFolder(), !settings.uninstallMode && !settings.daemon);
  switch (check.result) {
    case PreflightResult::Ok:
      break;
    case PreflightResult::LowSpace:
      if (settings.silent) {
        // Set before EndRun because WM_DESTROY replaces the exit code only while it is still 0;
        // the same holds for the -1 below.
        ExitCodeOverride() = 6016;
        EndRun(6016);
        return;
      }
      // Opens the options so that the folder and free space the message refers to can be seen.
      if (!m_optionsExpanded) SetOptionsArea(true);
      m_lowSpace = check.installDriveLow;
      UpdateFreeSpace();
      ::MessageBoxW(m_hWnd, LoadUiString(251).c_str(), kCaption, MB_OK | MB_ICONWARNING);
      return;
    case PreflightResult::NotWritable:
      // A run without a window has nobody to choose another folder: it ends instead of waiting.
      if (settings.silent) {
        LogError(L"The install folder cannot be made or written: the silent installation ends.");
        ExitCodeOverride() = -1;
        EndRun(-1);
        return;
      }
      ::MessageBoxW(m_hWnd, LoadUiString(384).c_str(), kCaption, MB_OK | MB_ICONWARNING);
      return;
    // A system too old for the product ends the run with 0, and the explanation is shown only when
    // there is a window.
    case PreflightResult::OsTooOld:
      if (!settings.silent) {
        CErrorDlg_OS dialog;
        dialog.DoModal(m_hWnd);
      }
      EndRun(0);
      return;
  }
  // Held disabled while the run proceeds.
  EnableItem(IDC_MAIN_BUTTON, false);
  m_session.BeginRun(consent, m_learnMore.Checked(), m_partnerOffer, m_partnerOffer && IsChecked(IDC_OFFER_CHECK));
}

std::wstring CMainDlg::CompletionPage() {
  const RunSettings& settings = Settings();
  return ::CompletionPage(settings.uninstallMode != FALSE, settings.target, Driver().header());
}

void CMainDlg::OpenClosingPage(const std::wstring& url) const {
  // The benchmark line's window ends without sending the user anywhere.
  if (!m_benchmarkLine) OpenWebPage(url);
}

void CMainDlg::OpenWebPage(const std::wstring& url) const {
  // Neither an empty URL nor a silent run opens anything.
  if (url.empty() || Settings().silent) return;
  LogInfo(L"Open web page: %s", url.c_str());
  ::ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

bool CMainDlg::RestartAccepted() {
  if (!RestartNeeded() || Settings().silent) return false;
  CRestartDlg dialog;
  // The restart dialog returning 1 means the user accepted. After the restart call, the window
  // ends and the caller gets true, so it does nothing further.
  if (dialog.DoModal(m_hWnd) != 1) return false;
  RestartComputer();
  EndRun(0);
  return true;
}

void CMainDlg::OnCompletionAction() {
  if (m_screen != kScreenCompleted) return;
  const RunSettings& settings = Settings();
  // The daemon's hub hears of the start before any restart prompt can end the run.
  if (settings.daemon) NotifyHub(settings.hubWindow, m_hWnd, kHubEventApplicationStarted, L"");
  if (RestartAccepted()) return;
  if (InstallMode()) LaunchAfterInstallation(Driver().header(), m_session.InstallFolder());
  OpenClosingPage(CompletionPage());
  EndRun(0);
}

void CMainDlg::OnCloseRequest() {
  const RunSettings& settings = Settings();
  // A popup of ours is open (its owner is disabled while it is): it answers first.
  if (!::IsWindowEnabled(m_hWnd)) return;
  std::wstring page;
  // Only these outcomes choose a page, so closing from the welcome screen opens none.
  if (m_outcome == kOutcomeProgress || m_outcome == kOutcomeError || m_outcome == kOutcomeReportResult) {
    page = CancelledRunPage();
  } else if (m_outcome == kOutcomeCompleted) {
    page = CompletionPage();
    if (!Driver().successList().empty()) LogInfo(L"Success app list: \n%s", Driver().successList().c_str());
    if (!Driver().failureList().empty()) LogInfo(L"Failed app list: \n%s", Driver().failureList().c_str());
  }
  CInstallSession::ReportClose();
  // On the error screen, closing asks nothing and ends with -1.
  if (m_screen == kScreenError) {
    m_session.OnWindowClosing();
    ExitCodeOverride() = -1;
    EndRun(-1);
    return;
  }
  // Confirmation is needed except on the completed screen and the uninstall welcome. The restart
  // offer comes only after a confirmed cancel.
  if (m_screen != kScreenCompleted && !(m_outcome == kOutcomeWelcome && settings.uninstallMode)) {
    if (AskConfirm(m_hWnd, LoadUiString(144), kCaption) != 1) return;
    LogInfo(L"The user cancelled the installation.");
    m_session.OnWindowClosing();
    if (RestartAccepted()) return;
  } else {
    m_session.OnWindowClosing();
  }
  OpenClosingPage(page);
  EndRun(0);
}

void CMainDlg::OnLinkClicked(int id) {
  const RunSettings& settings = Settings();
  switch (id) {
    case IDC_CLEANUP_LINK:
      OpenUninstallCenter();
      break;
    case IDC_COMPLETION_LINK: {
      // Launches the benchmark when its recorded path exists on disk, otherwise opens its web
      // page. The run ends either way.
      std::wstring benchmark = FirstPathByLaunchId(kBenchmarkLaunchId);
      if (!benchmark.empty() && ::GetFileAttributesW(benchmark.c_str()) != INVALID_FILE_ATTRIBUTES) {
        LaunchApplication(benchmark);
      } else {
        OpenWebPage(std::wstring(kMakerSite) + L"/redir.php?id=15242");
      }
      EndRun(0);
      break;
    }
    case IDC_OFFER_TERMS:
      OpenWebPage(kPartnerTerms);
      break;
    case IDC_OFFER_PRIVACY:
      OpenWebPage(kPartnerPrivacy);
      break;
    case IDC_SCREEN_TEXT: {
      if (m_outcome == kOutcomeError) {
        OpenWebPage(kSupportSolutions);
        break;
      }
      const bool german = m_startupLanguage == 0x0407;
      // The page is chosen by install or uninstall mode and by the start-up language. A language
      // picked later in the list does not change it.
      int page = settings.uninstallMode ? (german ? 14334 : 14331) : (german ? 14332 : 14333);
      OpenWebPage(std::wstring(kMakerSite) + L"/redir.php?id=" + std::to_wstring(page));
      break;
    }
  }
}

void CMainDlg::OnBrowseFolder() {
  BROWSEINFOW info{};
  info.hwndOwner = m_hWnd;
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE;
  info.lpfn = BrowseCallback;
  info.lParam = reinterpret_cast<LPARAM>(m_session.InstallFolder().c_str());
  PIDLIST_ABSOLUTE chosen = ::SHBrowseForFolderW(&info);
  // Both a cancelled dialog and a failed path lookup leave the folder unchanged.
  if (!chosen) return;
  wchar_t path[MAX_PATH] = {};
  bool ok = ::SHGetPathFromIDListW(chosen, path) != FALSE;
  ::CoTaskMemFree(chosen);
  if (!ok) return;
  // Only a writable folder is stored.
  if (!IsFolderWritable(path)) {
    ::MessageBoxW(m_hWnd, LoadUiString(384).c_str(), kCaption, MB_OK | MB_ICONWARNING);
    return;
  }
  m_session.SetInstallFolder(path);
  SetItemText(IDC_INSTALL_FOLDER, path);
  UpdateFreeSpace();
}

void CMainDlg::OnLanguageChanged() {
  // CB_GETCURSEL gives -1 with no selection, which LanguageAt turns into English.
  int position = static_cast<int>(::SendMessageW(Item(IDC_LANGUAGE_LIST), CB_GETCURSEL, 0, 0));
  LANGID language = LanguageAt(position);
  // The agreement is loaded for the new language before the strings cache and the UI language
  // change.
  LoadAgreement(language);
  ApplyLanguageChange(language);
  // The partner offer follows the language the user chose.
  ApplyPartnerOffer(language);
  ApplyLanguageTexts();
  ResetToWelcome();
  // Install Now stays held back until the agreement is accepted, in any language.
  EnableItem(IDC_MAIN_BUTTON, Settings().uninstallMode || IsChecked(IDC_ACCEPT_EULA));
}
