#include "ui/MainDlg.h"

#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>

#include "common/InstallLog.h"
#include "common/Registry.h"
#include "common/RunSettings.h"
#include "common/StringTable.h"
#include "common/StringUtil.h"
#include "common/TextConvert.h"
#include "common/UniqueHandle.h"
#include "engine/HubProtocol.h"
#include "engine/WindowMessages.h"
#include "resources/resource.h"
#include "system/WorkFolder.h"
#include "ui/ErrorDlg.h"
#include "ui/LearnMoreDlg.h"
#include "ui/InstallSettingsDlg.h"
#include "ui/Languages.h"
#include "ui/MainWindowParts.h"
#include "ui/VisualStyles.h"

using namespace main_window;

namespace {

DWORD WINAPI LoadViewerLibrary(void*) {
  ::LoadLibraryW(L"Msftedit.dll");
  return 0;
}

// Lines whose products the user may choose from the welcome screen (installation settings).
bool HasSelectableProducts(const RunSettings& settings) {
  const std::wstring id = ToLowerWide(settings.installId);
  return (id.find(L"tavoplus") != std::wstring::npos || id.find(L"tavo20") != std::wstring::npos) &&
         !settings.silent && !settings.daemon && !settings.uninstallMode;
}

}  // namespace

bool CMainDlg::InstallMode() { return !Settings().uninstallMode; }

bool CMainDlg::LanguageListShown() {
  DWORD selectLanguage = 0;
  return ReadRegDword(HKEY_CURRENT_USER, L"Software\\Tavo\\Shared", L"SelectLanguage", selectLanguage) &&
         selectLanguage != 0;
}

CMainDlg::CMainDlg() : CDialogBase(IDD_MAINDLG), m_session(*this, *this) {}

HWND CMainDlg::Create(HWND owner) {
  const RunSettings& settings = Settings();
  // A shown installation opens on its welcome screen: the controls of the other screens, and
  // those of the partner offer and the installation settings when they cannot show, are made
  // once it is painted (FinishStartup): 19 of its 33 controls are not made before the first paint.
  if (settings.silent || settings.daemon || settings.uninstallMode ||
      !m_template.Load(::GetModuleHandleW(nullptr), IDD_MAINDLG)) {
    UseVisualStyles();
    RegisterCommonControls();
    return CDialogBase::Create(owner);
  }
  // The agreement viewer's library loads on a second core while the window is made.
  const UniqueHandle loader(::CreateThread(nullptr, 0, LoadViewerLibrary, nullptr, 0, nullptr));
  m_laterControls = {IDC_SCREEN_TITLE,     IDC_SCREEN_TEXT,    IDC_SECONDARY_TEXT, IDC_PROGRESS_BAR,
                     IDC_STATUS_TEXT,      IDC_PERCENT_TEXT,   IDC_MORE_APPS_TEXT, IDC_CLEANUP_LINK,
                     IDC_COMPLETE_BUTTON,  IDC_COMPLETION_LINK};
  // The offer needs a local manifest (see DecidePartnerOffer).
  if (!CInstallSession::HasLocalManifest()) m_laterControls.insert(std::begin(kOfferControls), std::end(kOfferControls));
  if (!HasSelectableProducts(settings))
    m_laterControls.insert(std::begin(kSettingsControls), std::end(kSettingsControls));
  // A hidden language list is made later too: a combo box costs more to make than any other
  // control of the window.
  if (!LanguageListShown()) m_laterControls.insert(IDC_LANGUAGE_LIST);
  const std::vector<DWORD> trimmed = m_template.Without(m_laterControls);
  // The welcome screen's controls are the window's own drawn buttons and texts, made with the
  // system's controls; the common controls of version 6 serve everything made after them and
  // are loaded with the later controls (FinishStartup), after the first paint.
  // A shown language list is the one control of the first frame that draws with them.
  if (!m_laterControls.count(IDC_LANGUAGE_LIST)) UseVisualStyles();
  HWND made = CreateIndirect(reinterpret_cast<const DLGTEMPLATE*>(trimmed.data()), owner);
  UseVisualStyles();
  return made;
}

CMainDlg::~CMainDlg() {
  if (m_background) ::DeleteObject(m_background);
}

bool CMainDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  // Whatever the user or the hub does before the first idle moment finds the start-up done
  // (clicks and the language choice; the viewer's own notifications do not count).
  if (m_startupPending &&
      ((message == WM_COMMAND && (HIWORD(wParam) == BN_CLICKED || HIWORD(wParam) == CBN_SELCHANGE)) ||
       message == WM_CLOSE || message == WM_COPYDATA))
    FinishStartup();
  if (m_session.HandleMessage(message, wParam, lParam)) return true;
  switch (message) {
    case WM_INITDIALOG:
      OnInitDialog();
      result = FALSE;  // the focus is set by OnInitDialog
      return true;
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return true;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header->hwndFrom == m_agreement && header->code == EN_LINK) {
        OnAgreementLink(*reinterpret_cast<const ENLINK*>(lParam));
        return true;
      }
      return false;
    }
    case WM_COPYDATA:
      Driver().OnHubCommand(reinterpret_cast<const COPYDATASTRUCT*>(lParam));
      result = TRUE;
      return true;
    case WM_TIMER:
      if (wParam == kProgressAnimationTimerId) {
        OnProgressCreep();
        return true;
      }
      if (wParam == kCountdownTimerId) {
        OnCountdownTick();
        return true;
      }
      return false;
    case WM_PAINT: {
      ScopedPaint paint(m_hWnd);
      Paint(paint.dc());
      if (!m_firstFramePainted) {
        m_firstFramePainted = true;
        PaintControlsInto(paint.dc(), paint.area());
      }
      return true;
    }
    case WM_ERASEBKGND:
      result = TRUE;
      return true;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
      result = reinterpret_cast<LRESULT>(StaticColors(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam)));
      return true;
    case WM_LBUTTONDOWN:
      // The window has no caption: its background moves it.
      m_dragging = true;
      ::GetCursorPos(&m_dragStart);
      ::GetWindowRect(m_hWnd, &m_dragWindow);
      ::SetCapture(m_hWnd);
      return true;
    case WM_MOUSEMOVE:
      if (m_dragging) {
        POINT now{};
        ::GetCursorPos(&now);
        ::SetWindowPos(m_hWnd, nullptr, m_dragWindow.left + now.x - m_dragStart.x,
                       m_dragWindow.top + now.y - m_dragStart.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return true;
    case WM_LBUTTONUP:
      if (m_dragging) ::ReleaseCapture();
      m_dragging = false;
      return true;
    case WM_CAPTURECHANGED:
      m_dragging = false;
      return true;
    case WM_CLOSE:
      OnCloseRequest();
      return true;
    case WM_DESTROY:
      ::KillTimer(m_hWnd, kCountdownTimerId);
      CInstallSession::StopReporting();
      // The run's outcome is fixed when the window goes: -1 unless a setup reported success.
      if (ExitCodeOverride() == 0) ExitCodeOverride() = Driver().runSucceeded() ? 0 : -1;
      // The log stays open for the run's last lines (its result file); the entry point closes it.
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

  const std::wstring id = ToLowerWide(settings.installId);
  m_selectableProducts = HasSelectableProducts(settings);
  m_benchmarkLine = id.find(L"tavobench") != std::wstring::npos;
  m_hubLine = id.find(L"tavocore") != std::wstring::npos;

  CreateRunWorkFolder();
  InstallLog::OpenLogFile(RunWorkFolder());
  LogDebug(L"%s", ::GetCommandLineW());
  if (settings.handoffRead)
    LogInfo(L"Get Start Info from how to web, appName: %s, usecaseId: %s, startApp: %s.", settings.appName.c_str(),
            settings.usecaseId.c_str(), settings.startApp.c_str());

  LayOutForScreen();
  m_background = ::CreateSolidBrush(kBodyColor);

  AttachControls();
  // A silent run never shows its window: the agreement is neither loaded nor laid out.
  if (!settings.silent) CreateAgreementViewer();

  m_startupLanguage = ApplyStartupLanguage();
  FillLanguageList();
  LoadAgreement(m_startupLanguage);

  DecidePartnerOffer();

  // The caption-less window shows its icon only on the taskbar: a shown window takes it once
  // it is painted.
  if (settings.silent) SetWindowIcons();
  ::SetWindowTextW(m_hWnd, kWindowText);
  ::SetWindowLongPtrW(m_hWnd, GWL_STYLE, ::GetWindowLongPtrW(m_hWnd, GWL_STYLE) & ~WS_MAXIMIZEBOX);

  ApplyLanguageTexts();
  ChooseInstallFolder();

  SetOptionsArea(false);
  ResetToWelcome();
  SetChecked(IDC_ACCEPT_EULA, settings.uninstallMode != FALSE);
  m_learnMore.SetChecked(settings.autoUpdate != FALSE);
  SetChecked(IDC_IMPROVEMENT, true);
  SetChecked(IDC_FILE_ASSOC, true);

  LogInfo(L"Installer ID:%s", settings.installId.c_str());
  LogInfo(L"SilentMode:%d strInstallPath:%s UseExtension:%d", settings.silent, settings.installPath.c_str(),
          settings.useExtension);

  // A shown window starts its background work once it is painted (see FinishStartup).
  if (settings.silent) StartBackgroundWork();
  // The screen's states are set while the window is still hidden: each change to a shown
  // control repaints it.
  if (settings.uninstallMode) {
    EnableItem(IDC_MAIN_BUTTON, true);
    EnableItem(IDC_LEARN_MORE, false);
  } else {
    // Shown disabled until the manifest that lists the products is at hand.
    if (m_selectableProducts) EnableItem(IDC_INSTALL_SETTINGS, false);
    SetChecked(IDC_ACCEPT_EULA, false);
    EnableItem(IDC_MAIN_BUTTON, false);
  }
  // The first focus is named before the window shows; otherwise showing it focuses the
  // agreement first, whose focus selects its whole text and lays it out once more.
  const HWND firstFocus = Item(settings.uninstallMode ? IDC_MAIN_BUTTON : IDC_ACCEPT_EULA);
  ::SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(firstFocus), TRUE);
  if (!settings.silent) {
    // It comes up above the other windows once: made topmost while still hidden (which moves
    // nothing on the screen), shown, and released from that state once it is painted.
    ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ::ShowWindow(m_hWnd, SW_SHOW);
    ::SetFocus(firstFocus);
  }
  CInstallSession::ReportScreen("Welcome_Screen");
  if (!settings.silent) {
    m_startupPending = true;
    ThreadMessageLoop().AddIdleHandler(this);
  }
}

void CMainDlg::OnIdle() { FinishStartup(); }

void CMainDlg::FinishStartup() {
  if (!m_startupPending) return;
  m_startupPending = false;
  ThreadMessageLoop().RemoveIdleHandler(this);
  ::SetWindowPos(m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  RegisterCommonControls();
  CreateLaterControls();
  SetWindowIcons();
  StartBackgroundWork();
}

void CMainDlg::SetWindowIcons() {
  if (HICON icon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_MAINICON))) {
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  }
}

void CMainDlg::StartBackgroundWork() {
  const RunSettings& settings = Settings();
  // An outdated installer is replaced before anything else happens: an automatic start waits
  // for the update check.
  const bool updateCheck = m_session.StartBackgroundRequests();
  if (settings.acceptEula) {
    LogInfo(L"The parameter /accepteula=yes, automatic install");
    if (updateCheck) {
      m_autoStartPending = true;
    } else {
      ::PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_MAIN_BUTTON, BN_CLICKED), 0);
    }
  }
  // The installation settings wait for the manifest that lists the products; an update check
  // comes first (the fetch starts when it found no update).
  if (m_selectableProducts && !updateCheck) m_session.StartSettingsPrefetch();
}

void CMainDlg::OnCommand(int id, int code) {
  if (id == IDC_LANGUAGE_LIST) {
    if (code == CBN_SELCHANGE) OnLanguageChanged();
    return;
  }
  // Clicks only: the notifying statics also report being enabled and disabled.
  if (code != BN_CLICKED) return;
  switch (id) {
    case IDC_MAIN_BUTTON:
      OnMainAction();
      break;
    case IDC_COMPLETE_BUTTON:
    case IDC_COMPLETE_BUTTON_2:
      OnCompletionAction();
      break;
    case IDC_ACCEPT_EULA:
      EnableItem(IDC_MAIN_BUTTON, IsChecked(IDC_ACCEPT_EULA));
      break;
    case IDCANCEL:
    case IDC_CLOSE_BUTTON:
      OnCloseRequest();
      break;
    case IDC_MINIMIZE_BUTTON:
      ::ShowWindow(m_hWnd, SW_MINIMIZE);
      break;
    case IDC_CUSTOMIZE:
      SetOptionsArea(m_session.SelfUpdate().state() == CSelfUpdate::kIdle && m_outcome == kOutcomeWelcome &&
                     InstallMode());
      break;
    case IDC_BROWSE_FOLDER:
      OnBrowseFolder();
      break;
    case IDC_LEARN_MORE:
      if (m_outcome == kOutcomeWelcome) {
        CLearnMoreDlg dialog(m_buttonFont.get());
        dialog.DoModal(m_hWnd);
      }
      break;
    case IDC_INSTALL_SETTINGS: {
      if (!m_session.SettingsListReady()) break;
      CInstallSettingsDlg dialog(m_session.SettingsSteps());
      dialog.DoModal(m_hWnd);
      break;
    }
    case IDC_SCREEN_TEXT:
    case IDC_COMPLETION_LINK:
    case IDC_OFFER_TERMS:
    case IDC_OFFER_PRIVACY:
    case IDC_CLEANUP_LINK:
      OnLinkClicked(id);
      break;
  }
}

// ---- the engine's view

void CMainDlg::EndRun(int quitCode) {
  m_quitCode = quitCode;
  if (m_hWnd) ::DestroyWindow(m_hWnd);
}

void CMainDlg::ShowProgressPage() {
  ShowScreen(kScreenProgress);
  EnterProgress();
  SetProgress(0);
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CMainDlg::ShowSelfUpdateScreen(int, const std::wstring& text, const std::wstring& status) {
  ShowScreen(kScreenProgress);
  EnterProgress();
  SetItemText(IDC_SCREEN_TEXT, text.c_str());
  SetStatusText(status);
}

void CMainDlg::ContinueAfterSelfUpdate() {
  ResetToWelcome();
  // No update: now the installation settings may fetch the manifest that lists the products.
  if (m_selectableProducts) m_session.StartSettingsPrefetch();
  if (m_autoStartPending) {
    m_autoStartPending = false;
    ::PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_MAIN_BUTTON, BN_CLICKED), 0);
  }
}

void CMainDlg::SettingsManifestReady() {
  // The installation settings list the products of this manifest.
  if (m_selectableProducts) EnableItem(IDC_INSTALL_SETTINGS, true);
}

void CMainDlg::ShowCompleted() {
  ShowScreen(kScreenCompleted);
  EnterCompleted();
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CMainDlg::ShowErrorPage() {
  ShowScreen(kScreenError);
  EnterError(false, false);
  if (Settings().silent) EndRun(0);
}

void CMainDlg::ShowReportResult(bool sent) {
  ShowScreen(kScreenError);
  EnterError(true, sent);
  if (Settings().silent) EndRun(0);
}

int CMainDlg::AskRetryOrGiveUp(const std::wstring& message, bool countdownAllowed, bool helpLink) {
  if (Settings().silent) return 0;
  int countdown = countdownAllowed ? CInstallSession::RetryCountdownSeconds() : 0;
  return AskRetry(m_hWnd, message, kCaption, helpLink, countdown) == 1 ? 1 : 0;
}

std::wstring CMainDlg::UiString(int id) { return LoadUiString(static_cast<UINT>(id)); }
