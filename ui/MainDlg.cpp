#include "ui/MainDlg.h"

#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <windowsx.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "common/InstallLog.h"
#include "common/Registry.h"
#include "common/RunSettings.h"
#include "common/StringTable.h"
#include "common/StringUtil.h"
#include "common/TextConvert.h"
#include "common/UniqueHandle.h"
#include "engine/ApplicationLaunch.h"
#include "engine/HubProtocol.h"
#include "engine/InstallStartOptions.h"
#include "engine/WindowMessages.h"
#include "manifest/ManifestParser.h"
#include "manifest/StepBuildContext.h"
#include "resources/resource.h"
#include "services/ServerSettings.h"
#include "system/ComputerRestart.h"
#include "system/DesktopLaunch.h"
#include "system/FileHelpers.h"
#include "system/LaunchRegistry.h"
#include "system/WindowsInfo.h"
#include "system/WorkFolder.h"
#include "telemetry/GATracker.h"
#include "telemetry/SystemDescription.h"
#include "ui/Agreement.h"
#include "ui/ErrorDlg.h"
#include "ui/InstallSettingsDlg.h"
#include "ui/Languages.h"
#include "ui/LearnMoreDlg.h"
#include "ui/ProcessCheckDlg.h"
#include "ui/ReportDlg.h"
#include "ui/RestartDlg.h"
#include "ui/ScreenLayout.h"
#include "ui/UIStrings.h"
#include "ui/VisualStyles.h"

namespace {

const wchar_t kWindowText[] = L"Tavo Installer 3.0.3.17";
const wchar_t kCaption[] = L"Tavo Installer";
const wchar_t kMakerSite[] = L"https://www.tavo.example";
const wchar_t kSupportSolutions[] = L"https://support.tavo.example/en/support/solutions";
const wchar_t kPartnerTerms[] = L"https://companion.partner.example/terms";
const wchar_t kPartnerPrivacy[] = L"https://companion.partner.example/privacy";
const wchar_t kHubSettingsFile[] = L"\\Tavo\\Tavo Hub\\Settings.json";

// Dialog units: the screens fill the upper part, the options area the rest.
constexpr int kScreensHeightDlu = 245;
constexpr int kHeaderHeightDlu = 34;
constexpr ULONGLONG kGiB = 1ull << 30;
constexpr ULONGLONG kMinimumFreeGiB = 3;

constexpr COLORREF kHeaderColor = RGB(24, 38, 54);
constexpr COLORREF kHeaderHover = RGB(45, 62, 82);
constexpr COLORREF kBodyColor = RGB(255, 255, 255);
constexpr COLORREF kText = RGB(51, 51, 51);
// Every text at 4.5:1 or more against the white body.
constexpr COLORREF kGreyText = RGB(112, 112, 112);
constexpr COLORREF kMutedText = RGB(117, 117, 117);
constexpr COLORREF kRed = RGB(204, 0, 0);
constexpr COLORREF kSeparator = RGB(226, 229, 233);
constexpr COLORREF kAgreementBackground = RGB(250, 250, 250);

// A launch id that names no application to start.
constexpr int kNoAppLaunchId = 389;

// The options area's controls, shown when it is expanded.
const int kOptionControls[] = {IDC_LEARN_MORE, IDC_IMPROVEMENT, IDC_FILE_ASSOC, IDC_INSTALL_FOLDER,
                               IDC_BROWSE_FOLDER, IDC_INSTALL_TO, IDC_FREE_SPACE};
const int kSettingsControls[] = {IDC_INSTALL_SETTINGS, IDC_INSTALL_SETTINGS_HINT};
const int kOfferControls[] = {IDC_OFFER_TERMS, IDC_OFFER_PRIVACY, IDC_OFFER_FRAME, IDC_OFFER_CHECK,
                              IDC_OFFER_TEXT_1, IDC_OFFER_TEXT_2, IDC_OFFER_TEXT_3};

std::wstring DefaultInstallFolder() {
  wchar_t programFiles[MAX_PATH] = {};
  ::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, programFiles);
  return std::wstring(programFiles) + L"\\Tavo";
}

std::wstring KnownFolder(int csidl) {
  wchar_t path[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
  return path;
}

// Free bytes for the user and total bytes of the drive holding `folder` (which need not exist
// yet: its nearest existing parent is asked).
bool DriveSpace(std::wstring folder, ULONGLONG& freeBytes, ULONGLONG& totalBytes) {
  while (!folder.empty()) {
    ULARGE_INTEGER available{}, total{};
    if (::GetDiskFreeSpaceExW(folder.c_str(), &available, &total, nullptr)) {
      freeBytes = available.QuadPart;
      totalBytes = total.QuadPart;
      return true;
    }
    size_t slash = folder.find_last_of(L"\\/");
    if (slash == std::wstring::npos) break;
    folder.resize(slash);
    if (folder.size() == 2 && folder[1] == L':') folder += L'\\';
    if (folder.size() == 3 && folder[1] == L':') {
      if (::GetDiskFreeSpaceExW(folder.c_str(), &available, &total, nullptr)) {
        freeBytes = available.QuadPart;
        totalBytes = total.QuadPart;
        return true;
      }
      break;
    }
  }
  return false;
}

ULONGLONG FreeGiB(const std::wstring& folder) {
  ULONGLONG freeBytes = 0, totalBytes = 0;
  if (!DriveSpace(folder, freeBytes, totalBytes)) return 0;
  return freeBytes / kGiB;
}

bool ChromeInstalled() {
  const wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Google Chrome";
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, kKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
      ::RegCloseKey(key);
      return true;
    }
  }
  return false;
}

// The user's report text as the helpdesk shows it: markup characters are escaped first so
// that the text stays text, then line breaks and blanks become their HTML forms.
std::wstring ReportMessageHtml(std::wstring text) {
  ReplaceAll(text, L"&", L"&amp;");
  ReplaceAll(text, L"<", L"&lt;");
  ReplaceAll(text, L">", L"&gt;");
  ReplaceAll(text, L"\r\n", L"<br/>");
  ReplaceAll(text, L" ", L"&nbsp;");
  return text;
}

DWORD CALLBACK StreamFromString(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* read) {
  auto* source = reinterpret_cast<std::pair<const std::string*, size_t>*>(cookie);
  size_t left = source->first->size() - source->second;
  size_t take = left < static_cast<size_t>(size) ? left : static_cast<size_t>(size);
  memcpy(buffer, source->first->data() + source->second, take);
  source->second += take;
  *read = static_cast<LONG>(take);
  return 0;
}

bool InstallMode() { return !Settings().uninstallMode; }

DWORD WINAPI LoadViewerLibrary(void*) {
  ::LoadLibraryW(L"Msftedit.dll");
  return 0;
}

// The window offers its language list when the suite's shared settings ask for it.
bool LanguageListShown() {
  DWORD selectLanguage = 0;
  return ReadRegDword(HKEY_CURRENT_USER, L"Software\\Tavo\\Shared", L"SelectLanguage", selectLanguage) &&
         selectLanguage != 0;
}

// Lines whose products the user may choose from the welcome screen (installation settings).
bool HasSelectableProducts(const RunSettings& settings) {
  const std::wstring id = ToLowerWide(settings.installId);
  return (id.find(L"tavoplus") != std::wstring::npos || id.find(L"tavo20") != std::wstring::npos) &&
         !settings.silent && !settings.daemon && !settings.uninstallMode;
}

int CALLBACK BrowseCallback(HWND dialog, UINT message, LPARAM, LPARAM data) {
  if (message == BFFM_INITIALIZED) ::SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, data);
  return 0;
}

bool ReadWholeFile(const std::wstring& path, std::string& bytes) {
  FILE* file = _wfopen(path.c_str(), L"rb");
  if (!file) return false;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0) bytes.append(buffer, got);
  bool ok = ferror(file) == 0;
  fclose(file);
  return ok;
}

bool WriteWholeFile(const std::wstring& path, const std::string& bytes) {
  FILE* file = _wfopen(path.c_str(), L"wb");
  if (!file) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return fclose(file) == 0 && ok;
}

}  // namespace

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
  if (FindLocalManifest().empty()) m_laterControls.insert(std::begin(kOfferControls), std::end(kOfferControls));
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
      CGATracker::Instance().RequestStop();
      // The run's outcome is fixed when the window goes: -1 unless a setup reported success.
      if (ExitCodeOverride() == 0) ExitCodeOverride() = Driver().runSucceeded() ? 0 : -1;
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
  if (m_partnerOffer) SetChecked(IDC_OFFER_CHECK, true);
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
    // Shown disabled until the background work has started the manifest's download (when one is
    // needed), so that it is never clicked before that.
    if (m_selectableProducts && FindLocalManifest().empty()) EnableItem(IDC_INSTALL_SETTINGS, false);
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
  CGATracker::Instance().SendScreenView("Welcome_Screen", "");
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
  // The retry policy starts from its defaults; the server may tune it while the first screens
  // show. A local test run and the VL variant never ask.
  ServerRetryPolicy().Reset();
  const bool localManifest = !FindLocalManifest().empty();
  if (WantsGeneralSettings(localManifest, settings.installId) && !StartGeneralSettingsRequest())
    LogError(L"Cannot start the retry settings request (%d).", static_cast<int>(::GetLastError()));

  // An outdated installer is replaced before anything else happens: an automatic start waits
  // for the update check.
  const bool updateCheck = settings.selfUpdate && !localManifest && m_session.SelfUpdate().StartUpdateCheck(false);
  if (settings.acceptEula) {
    LogInfo(L"The parameter /accepteula=yes, automatic install");
    if (updateCheck) {
      m_autoStartPending = true;
    } else {
      ::PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_MAIN_BUTTON, BN_CLICKED), 0);
    }
  }
  // The installation settings wait for the manifest that lists the products, unless it is
  // local or the update check comes first.
  if (m_selectableProducts) {
    bool localFound = false;
    const bool waiting = !updateCheck && m_session.Manifest().StartPrefetch(localFound) && !localFound;
    EnableItem(IDC_INSTALL_SETTINGS, !waiting);
  }
}

void CMainDlg::LayOutForScreen() {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  ::GetMonitorInfoW(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& screen = monitor.rcMonitor;
  const ScreenLayout layout =
      ChooseScreenLayout(screen.right - screen.left, screen.bottom - screen.top, WindowDpi(m_hWnd));
  m_smallScreen = layout.smallScreen;
  m_zoomPercent = layout.zoomPercent;
  LogDebug(L"Screen %dx%d at %d DPI: %s layout, zoom %d%%", static_cast<int>(screen.right - screen.left),
           static_cast<int>(screen.bottom - screen.top), WindowDpi(m_hWnd),
           m_smallScreen ? L"small-screen" : L"large-screen", m_zoomPercent);
  if (m_zoomPercent > 100) {
    m_dialogFont.reset(ZoomDialog(m_hWnd, m_zoomPercent));
    // The grown window stays centred on its screen.
    RECT window{};
    ::GetWindowRect(m_hWnd, &window);
    const RECT& work = monitor.rcWork;
    ::SetWindowPos(m_hWnd, nullptr, work.left + (work.right - work.left - (window.right - window.left)) / 2,
                   work.top + (work.bottom - work.top - (window.bottom - window.top)) / 2, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  RECT window{}, client{};
  ::GetWindowRect(m_hWnd, &window);
  ::GetClientRect(m_hWnd, &client);
  m_expandedHeight = window.bottom - window.top;
  m_collapsedHeight = m_expandedHeight - (client.bottom - DialogUnitsToPixelsY(kScreensHeightDlu));
  m_optionsExpanded = true;  // as the template made it; ResetToWelcome decides
}

int CMainDlg::DialogUnitsToPixelsY(int dialogUnits) {
  RECT r{0, 0, 0, dialogUnits};
  ::MapDialogRect(m_hWnd, &r);
  return ::MulDiv(r.bottom, m_zoomPercent, 100);
}

void CMainDlg::AttachControls() {
  m_titleFont.reset(BoldDialogFont(m_hWnd, 13));
  m_headerFont.reset(BoldDialogFont(m_hWnd, 11));
  m_buttonFont.reset(BoldDialogFont(m_hWnd, 10));
  m_smallFont.reset(CreateDialogFontAt(m_hWnd, 8));
  m_linkFont.reset(CreateDialogFontAt(m_hWnd, 9, true));

  // The controls on the window's body know its colour instead of asking the window for it at
  // every paint (each question costs a device context of the control).
  for (CHoverButtonBase* button : std::initializer_list<CHoverButtonBase*>{
           &m_mainButton, &m_completeButton, &m_customizeButton, &m_browseButton, &m_settingsButton})
    button->SetBackgroundColor(kBodyColor);
  for (CCustomImageCheckCtrlT* check : {&m_accept, &m_improvement, &m_fileAssoc, &m_offerCheck, &m_learnMore, &m_title,
                                        &m_percent, &m_secondary})
    check->SetBackgroundColor(kBodyColor);
  for (CHyperLink* link : {&m_screenText, &m_completionLink, &m_cleanupLink, &m_offerTerms, &m_offerPrivacy})
    link->SetBackgroundColor(kBodyColor);
  m_mainButton.SetFont(m_buttonFont.get());
  m_completeButton.SetFont(m_buttonFont.get());
  // A long text (the Japanese "Uninstall Now") widens its button to the left.
  m_mainButton.SetGrowToText(true);
  m_completeButton.SetGrowToText(true);
  m_mainButton.Attach(Item(IDC_MAIN_BUTTON));
  // Its three dots in a small font are too thin to reach their colour on the screen.
  m_browseButton.SetFont(m_titleFont.get());
  m_browseButton.Attach(Item(IDC_BROWSE_FOLDER));
  if (m_selectableProducts) m_settingsButton.Attach(Item(IDC_INSTALL_SETTINGS));
  m_customizeButton.Attach(Item(IDC_CUSTOMIZE));
  for (CCustomButtonCtrlT* button : {&m_closeButton, &m_minimizeButton}) {
    CCustomButtonCtrlT::Look look{kHeaderColor, kHeaderColor, RGB(255, 255, 255)};
    CCustomButtonCtrlT::Look hover{kHeaderHover, kHeaderHover, RGB(255, 255, 255)};
    button->SetCorner(0);
    button->SetLooks(look, hover, hover);
    button->SetBackgroundColor(kHeaderColor);
    button->SetFont(m_headerFont.get());
  }
  m_closeButton.Attach(Item(IDC_CLOSE_BUTTON));
  m_minimizeButton.Attach(Item(IDC_MINIMIZE_BUTTON));
  // Close and minimize are drawn as glyphs; their window texts name them for screen readers.
  SetItemText(IDC_CLOSE_BUTTON, L"\u00D7");
  SetItemText(IDC_MINIMIZE_BUTTON, L"\u2013");

  m_accept.Attach(Item(IDC_ACCEPT_EULA));
  m_improvement.Attach(Item(IDC_IMPROVEMENT));
  m_fileAssoc.Attach(Item(IDC_FILE_ASSOC));
  m_learnMore.SetClickAction(CCustomImageCheckCtrlT::ClickAction::kNotifyParent);
  m_learnMore.Attach(Item(IDC_LEARN_MORE));
  m_title.SetPlainText(true);
  m_title.SetFont(m_titleFont.get());
  m_percent.SetPlainText(true);
  m_percent.SetAlignment(DT_RIGHT);
  m_secondary.SetTextColor(kRed);
  m_screenText.SetTagMode(true);
  m_screenText.SetTextColor(kText);
  if (m_laterControls.empty()) AttachScreenControls();
}

void CMainDlg::AttachScreenControls() {
  m_progressBar.Attach(Item(IDC_PROGRESS_BAR));
  ::SendMessageW(Item(IDC_PROGRESS_BAR), PBM_SETRANGE32, 0, 100);
  ::SendMessageW(Item(IDC_PROGRESS_BAR), PBM_SETPOS, 0, 0);
  m_completeButton.Attach(Item(IDC_COMPLETE_BUTTON));
  m_title.Attach(Item(IDC_SCREEN_TITLE));
  m_percent.Attach(Item(IDC_PERCENT_TEXT));
  m_secondary.Attach(Item(IDC_SECONDARY_TEXT));
  m_screenText.Attach(Item(IDC_SCREEN_TEXT));
  m_completionLink.Attach(Item(IDC_COMPLETION_LINK));
  m_cleanupLink.Attach(Item(IDC_CLEANUP_LINK));
  SetItemText(IDC_CLEANUP_LINK, LoadUiString(388).c_str());
  SetItemText(IDC_MORE_APPS_TEXT, LoadUiString(387).c_str());
  ShowItem(IDC_MORE_APPS_TEXT, false);
  ShowItem(IDC_CLEANUP_LINK, false);
}

void CMainDlg::FillLanguageList() {
  HWND list = Item(IDC_LANGUAGE_LIST);
  if (!list) return;
  for (const LanguageEntry& entry : LanguageList())
    ::SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(LoadUiString(entry.nameStringId).c_str()));
  ::SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(LanguagePosition(m_startupLanguage)), 0);
}

void CMainDlg::CreateLaterControls() {
  if (m_laterControls.empty()) return;
  // Made while the welcome screen shows, which shows none of them.
  m_template.CreateMissing(m_hWnd, m_laterControls, m_zoomPercent, m_dialogFont.get(), true);
  const std::set<int> made = std::move(m_laterControls);
  m_laterControls.clear();
  if (made.count(IDC_LANGUAGE_LIST)) FillLanguageList();
  AttachScreenControls();
  // Only the new controls take their texts: setting a shown control's text again repaints it,
  // and a text control paints itself at once in its own default look before its drawn one.
  ApplyControlTexts(&made);
}

void CMainDlg::CreateAgreementViewer() {
  ::LoadLibraryW(L"Msftedit.dll");
  RECT frame{};
  ::GetWindowRect(Item(IDC_AGREEMENT_FRAME), &frame);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&frame), 2);
  m_agreement = ::CreateWindowExW(WS_EX_CLIENTEDGE, L"RICHEDIT50W", L"Type here",
                                  WS_CHILD | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
                                  frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, m_hWnd,
                                  nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (!m_agreement) {
    LogError(L"Cannot create the agreement viewer (%d).", static_cast<int>(::GetLastError()));
    return;
  }
  // In the Tab order where it shows: in its frame's place, before the accept box.
  ::SetWindowPos(m_agreement, Item(IDC_AGREEMENT_FRAME), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  m_agreementViewer.Attach(m_agreement);
  ::SendMessageW(m_agreement, EM_SETBKGNDCOLOR, 0, kAgreementBackground);
  ::SendMessageW(m_agreement, EM_AUTOURLDETECT, TRUE, 0);
  ::SendMessageW(m_agreement, EM_SETEVENTMASK, 0, ENM_LINK);
  ::SendMessageW(m_agreement, EM_EXLIMITTEXT, 0, 16777215);
  if (m_zoomPercent > 100) ::SendMessageW(m_agreement, EM_SETZOOM, static_cast<WPARAM>(m_zoomPercent), 100);
}

void CMainDlg::LoadAgreement(LANGID language) {
  if (!m_agreement) return;
  std::string rtf;
  if (!LoadAgreementRtf(AgreementResourceId(language), rtf)) {
    LogError(L"Cannot load the agreement for language %04x.", static_cast<unsigned>(language));
    return;
  }
  std::pair<const std::string*, size_t> source{&rtf, 0};
  EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(&source), 0, StreamFromString};
  ::SendMessageW(m_agreement, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream));
  // Read from the top, nothing selected.
  ::SendMessageW(m_agreement, EM_SETSEL, 0, 0);
  ::SendMessageW(m_agreement, WM_VSCROLL, SB_TOP, 0);
}

void CMainDlg::DecidePartnerOffer() {
  m_partnerOffer = false;
  std::wstring local = FindLocalManifest();
  if (!local.empty() && !Settings().uninstallMode) {
    wchar_t value[16] = {};
    ::GetPrivateProfileStringW(L"setup", L"searchonsite", L"", value, 16, local.c_str());
    if (std::wstring(value) == L"yes") {
      if (!ChromeInstalled()) {
        LogInfo(L"Chrome is not installed.");
      } else if (PRIMARYLANGID(UiLanguage()) == LANG_ENGLISH) {
        m_partnerOffer = true;
      }
    }
  }
  if (m_partnerOffer) {
    m_offerCheck.Attach(Item(IDC_OFFER_CHECK));
    m_offerTerms.Attach(Item(IDC_OFFER_TERMS));
    m_offerPrivacy.Attach(Item(IDC_OFFER_PRIVACY));
  } else {
    ShowItem(IDC_OFFER_FRAME, false);
  }
}

void CMainDlg::ChooseInstallFolder() {
  const RunSettings& settings = Settings();
  m_installFolder = settings.installPath.empty() ? DefaultInstallFolder() : settings.installPath;
  // The folder need not exist yet: its nearest existing parent must take a new folder.
  std::wstring probe = m_installFolder;
  while (!probe.empty() && ::GetFileAttributesW(probe.c_str()) == INVALID_FILE_ATTRIBUTES) {
    size_t slash = probe.find_last_of(L'\\');
    probe = slash == std::wstring::npos ? L"" : probe.substr(0, slash);
  }
  if (!settings.silent && !settings.daemon && !settings.uninstallMode && !IsFolderWritable(probe)) {
    LogError(L"Install folder has no write permission: %s", m_installFolder.c_str());
    m_installFolder = KnownFolder(CSIDL_APPDATA) + L"\\TavoApps";
    LogInfo(L"Change to the new install folder: %s", m_installFolder.c_str());
  }
  SetItemText(IDC_INSTALL_FOLDER, m_installFolder.c_str());
  ShowItem(IDC_LANGUAGE_LIST, LanguageListShown());
}

void CMainDlg::ApplyLanguageTexts() {
  ApplyControlTexts();
  m_screenText.SetWrapAnywhere(NeedsWrapAnywhere(UiLanguage()));
  LayOut();
}

void CMainDlg::ApplyControlTexts(const std::set<int>* only) {
  // Control id, text id.
  static const UINT kTexts[][2] = {
      {IDC_LEARN_MORE, 296},       {IDC_FILE_ASSOC, 327},       {IDC_IMPROVEMENT, 282},
      {IDC_ACCEPT_EULA, 129},      {IDC_CUSTOMIZE, 146},        {IDC_INSTALL_TO, 132},
      {IDC_INSTALL_SETTINGS, 362}, {IDC_INSTALL_SETTINGS_HINT, 363}, {IDC_CLEANUP_LINK, 388},
      {IDC_MORE_APPS_TEXT, 387}};
  static const UINT kOfferTexts[][2] = {{IDC_OFFER_CHECK, 1095},  {IDC_OFFER_TEXT_1, 1091}, {IDC_OFFER_TEXT_2, 1092},
                                        {IDC_OFFER_TEXT_3, 1093}, {IDC_OFFER_TERMS, 1097},  {IDC_OFFER_PRIVACY, 1098}};
  auto apply = [&](const UINT(&text)[2]) {
    const int id = static_cast<int>(text[0]);
    if (!only || only->count(id)) SetItemText(id, LoadUiString(text[1]).c_str());
  };
  for (const auto& text : kTexts) apply(text);
  if (m_partnerOffer) {
    for (const auto& text : kOfferTexts) apply(text);
  }
}

void CMainDlg::LayOut() {
  // The accept box and the check boxes of the options area are as wide as their texts need, so
  // that the link after the improvement box follows it in every language.
  HDC dc = ::GetDC(m_hWnd);
  HGDIOBJ old = ::GetCurrentObject(dc, OBJ_FONT);
  const int dpi = WindowDpi(m_hWnd);
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  // Measured in the font the control draws with.
  auto textWidth = [&](int id) {
    ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(Item(id), WM_GETFONT, 0, 0)));
    std::wstring text = ItemText(id);
    SIZE extent{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    return static_cast<int>(extent.cx);
  };
  auto fit = [&](int id, int maxRight) {
    RECT r{};
    ::GetWindowRect(Item(id), &r);
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
    int width = textWidth(id) + ScaleToDpi(28, dpi);
    if (r.left + width > maxRight) width = maxRight - r.left;
    ::SetWindowPos(Item(id), nullptr, 0, 0, width, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return r.left + width;
  };
  RECT mainButton{};
  ::GetWindowRect(Item(IDC_MAIN_BUTTON), &mainButton);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&mainButton), 2);
  fit(IDC_ACCEPT_EULA, mainButton.left - ScaleToDpi(8, dpi));
  int right = fit(IDC_IMPROVEMENT, client.right * 3 / 4);
  RECT learn{};
  ::GetWindowRect(Item(IDC_LEARN_MORE), &learn);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&learn), 2);
  ::SetWindowPos(Item(IDC_LEARN_MORE), nullptr, right, learn.top, textWidth(IDC_LEARN_MORE) + ScaleToDpi(6, dpi),
                 learn.bottom - learn.top, SWP_NOZORDER | SWP_NOACTIVATE);
  fit(IDC_FILE_ASSOC, client.right - ScaleToDpi(20, dpi));
  ::SelectObject(dc, old);
  ::ReleaseDC(m_hWnd, dc);
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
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
      StepList steps;
      if (m_session.Manifest().settingsManifestReady()) {
        StepBuildContext context = StepBuildContext::ForThisRun(RunWorkFolder());
        ManifestHeader header;
        // The manifest the prefetch saved (or the local one it found).
        steps = ParseManifest(Driver().manifestPath(), context, header, m_installFolder);
      }
      CInstallSettingsDlg dialog(std::move(steps));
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

void CMainDlg::OnMainAction() {
  const RunSettings& settings = Settings();
  if (m_screen == kScreenError) {
    if (m_outcome == kOutcomeReportResult) {
      EndRun(0);
      return;
    }
    CReportDlg dialog;
    dialog.DoModal(m_hWnd);
    const ReportFormTexts& form = dialog.Result();
    if (!form.sent) return;
    EnableItem(IDC_MAIN_BUTTON, false);
    InstallStep step;
    step.type = StepType::SendReport;
    step.report.name = form.name;
    step.report.email = form.email;
    step.report.subject = form.subject;
    step.report.description = ReportMessageHtml(form.message);
    Driver().runner().Replace(StepList{step});
    Driver().RunNextStep();
    return;
  }
  if (m_screen != kScreenWelcome && m_screen != kScreenUninstallWelcome) return;
  if (!settings.silent && !settings.uninstallMode && !CheckRunningApplications(m_hWnd, m_partnerOffer && IsChecked(IDC_OFFER_CHECK)))
    return;

  int userOption = 0;
  if (!settings.silent) {
    userOption = IsChecked(IDC_IMPROVEMENT) ? 1 : 0;
    RecordExtensionChoice(IsChecked(IDC_FILE_ASSOC));
  }
  UsageConsent consent = RecordUsageConsent(userOption);
  if (consent.fromRegistry) SetChecked(IDC_IMPROVEMENT, consent.consent != 0);
  TidyLaunchRegistry([](const std::wstring& command) { return RunCommand(command, true); });

  ULONGLONG freeBytes = 0, totalBytes = 0;
  DriveSpace(m_installFolder, freeBytes, totalBytes);
  LogInfo(L"Install path :%s Partition size:%d GB\n", m_installFolder.c_str(), static_cast<int>(totalBytes / kGiB));
  if (!settings.uninstallMode && !settings.daemon) {
    const bool installLow = freeBytes / kGiB < kMinimumFreeGiB;
    const bool tempLow = FreeGiB(TempFolder()) < kMinimumFreeGiB;
    if (installLow || tempLow) {
      LogError(L"Not enough free space (install drive %d GB, temporary drive %d GB).",
               static_cast<int>(freeBytes / kGiB), static_cast<int>(FreeGiB(TempFolder())));
      if (settings.silent) {
        ExitCodeOverride() = 6016;
        EndRun(6016);
        return;
      }
      if (!m_optionsExpanded) SetOptionsArea(true);
      m_lowSpace = installLow;
      UpdateFreeSpace();
      ::MessageBoxW(m_hWnd, LoadUiString(251).c_str(), kCaption, MB_OK | MB_ICONWARNING);
      return;
    }
    std::wstring probe = m_installFolder;
    while (!probe.empty() && ::GetFileAttributesW(probe.c_str()) == INVALID_FILE_ATTRIBUTES) {
      size_t slash = probe.find_last_of(L'\\');
      probe = slash == std::wstring::npos ? L"" : probe.substr(0, slash);
    }
    if (!IsFolderWritable(probe)) {
      LogError(L"Install folder has no write permission: %s", m_installFolder.c_str());
      if (!settings.silent) ::MessageBoxW(m_hWnd, LoadUiString(384).c_str(), kCaption, MB_OK | MB_ICONWARNING);
      return;
    }
  }
  if (!IsWindowsAtLeast(6, 1, 1)) {
    LogError(L"Windows older than 7 SP1: the installation cannot run.");
    if (!settings.silent) {
      CErrorDlg_OS dialog;
      dialog.DoModal(m_hWnd);
    }
    EndRun(0);
    return;
  }
  SendStartEvent(false, consent.consent, m_learnMore.Checked());
  EnableItem(IDC_MAIN_BUTTON, false);
  LogSystemDescription();
  m_session.OnRunStarting();
  Driver().StartRun(m_installFolder);
}

std::wstring CMainDlg::CompletionPage() const {
  const RunSettings& settings = Settings();
  if (settings.uninstallMode) {
    for (const wchar_t* name : {L"Tavo Content", L"Themes", L"Tavo Common"})
      if (settings.target.find(name) != std::wstring::npos) return std::wstring(kMakerSite) + L"/link.php?to=153998413";
    return {};
  }
  const std::wstring& success = const_cast<CMainDlg*>(this)->Driver().header().installSuccessUrl;
  return success.empty() ? std::wstring(kMakerSite) + L"/link.php?to=153998094" : success;
}

void CMainDlg::OpenClosingPage(const std::wstring& url) const {
  // The benchmark line's window ends without sending the user anywhere.
  if (!m_benchmarkLine) OpenWebPage(url);
}

void CMainDlg::OpenWebPage(const std::wstring& url) const {
  if (url.empty() || Settings().silent) return;
  LogInfo(L"Open web page: %s", url.c_str());
  ::ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

bool CMainDlg::RestartAccepted() {
  if (!RestartNeeded() || Settings().silent) return false;
  CRestartDlg dialog;
  if (dialog.DoModal(m_hWnd) != 1) return false;
  RestartComputer();
  EndRun(0);
  return true;
}

void CMainDlg::OnCompletionAction() {
  if (m_screen != kScreenCompleted) return;
  const RunSettings& settings = Settings();
  if (settings.daemon) NotifyHub(settings.hubWindow, m_hWnd, kHubEventApplicationStarted, L"");
  if (RestartAccepted()) return;
  if (InstallMode()) LaunchInstalledApplication(Driver().header().launchId, Driver().header().launchFile, m_installFolder);
  OpenClosingPage(CompletionPage());
  EndRun(0);
}

void CMainDlg::OnCloseRequest() {
  const RunSettings& settings = Settings();
  // A popup of ours is open (its owner is disabled while it is): it answers first.
  if (!::IsWindowEnabled(m_hWnd)) return;
  std::wstring page;
  if (m_outcome == kOutcomeProgress || m_outcome == kOutcomeError || m_outcome == kOutcomeReportResult) {
    page = std::wstring(kMakerSite) + L"/link.php?to=153998414";
  } else if (m_outcome == kOutcomeCompleted) {
    page = CompletionPage();
    if (!Driver().successList().empty()) LogInfo(L"Success app list: \n%s", Driver().successList().c_str());
    if (!Driver().failureList().empty()) LogInfo(L"Failed app list: \n%s", Driver().failureList().c_str());
  }
  CGATracker::Instance().SendEvent("closeInstaller", "");
  if (m_screen == kScreenError) {
    m_session.OnWindowClosing();
    ExitCodeOverride() = -1;
    EndRun(-1);
    return;
  }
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
      int page = settings.uninstallMode ? (german ? 14334 : 14331) : (german ? 14332 : 14333);
      OpenWebPage(std::wstring(kMakerSite) + L"/redir.php?id=" + std::to_wstring(page));
      break;
    }
  }
}

void CMainDlg::OnAgreementLink(const ENLINK& link) {
  if (link.msg != WM_LBUTTONUP) return;
  std::wstring url(static_cast<size_t>(link.chrg.cpMax - link.chrg.cpMin), L'\0');
  TEXTRANGEW range{link.chrg, url.data()};
  url.resize(url.size() + 1);
  range.lpstrText = url.data();
  ::SendMessageW(m_agreement, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&range));
  url.resize(wcslen(url.c_str()));
  if (!url.empty()) ::ShellExecuteW(m_hWnd, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void CMainDlg::OnBrowseFolder() {
  BROWSEINFOW info{};
  info.hwndOwner = m_hWnd;
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE;
  info.lpfn = BrowseCallback;
  info.lParam = reinterpret_cast<LPARAM>(m_installFolder.c_str());
  PIDLIST_ABSOLUTE chosen = ::SHBrowseForFolderW(&info);
  if (!chosen) return;
  wchar_t path[MAX_PATH] = {};
  bool ok = ::SHGetPathFromIDListW(chosen, path) != FALSE;
  ::CoTaskMemFree(chosen);
  if (!ok) return;
  if (!IsFolderWritable(path)) {
    ::MessageBoxW(m_hWnd, LoadUiString(384).c_str(), kCaption, MB_OK | MB_ICONWARNING);
    return;
  }
  m_installFolder = path;
  SetItemText(IDC_INSTALL_FOLDER, m_installFolder.c_str());
  UpdateFreeSpace();
}

void CMainDlg::OnLanguageChanged() {
  int position = static_cast<int>(::SendMessageW(Item(IDC_LANGUAGE_LIST), CB_GETCURSEL, 0, 0));
  LANGID language = LanguageAt(position);
  LoadAgreement(language);
  ApplyLanguageChange(language);
  ApplyLanguageTexts();
  ResetToWelcome();
  // Install Now stays held back until the agreement is accepted, in any language.
  EnableItem(IDC_MAIN_BUTTON, Settings().uninstallMode || IsChecked(IDC_ACCEPT_EULA));
}

void CMainDlg::OnProgressCreep() {
  // The bar creeps forward while a worker runs, never past 99 before it reports, and slows
  // down as it nears the end.
  if (m_progress > 100) SetProgress(100);
  if (m_progress >= 99) return;
  SetProgress(m_progress + 1);
  const InstallStep& step = Driver().runner().current();
  if (step.type == StepType::Uninstall) return;
  UINT interval = 0;
  const int p = m_progress;
  if (step.install_data.downloaded) {
    interval = p >= 51 && p <= 80 ? 1000 : p >= 81 && p <= 90 ? 3000 : p >= 91 && p <= 99 ? 15000 : 0;
  } else {
    interval = p >= 1 && p <= 60 ? 1000 : p >= 62 && p <= 80 ? 3000 : p >= 82 && p <= 99 ? 5000 : 0;
  }
  if (interval) ::SetTimer(m_hWnd, kProgressAnimationTimerId, interval, nullptr);
}

void CMainDlg::OnCountdownTick() {
  if (m_countdown <= 0) {
    ::KillTimer(m_hWnd, kCountdownTimerId);
    EndRun(0);
    return;
  }
  --m_countdown;
  std::wstring text = UiString(356);
  ReplaceAll(text, L"[30]", std::to_wstring(m_countdown));
  SetItemText(IDC_SECONDARY_TEXT, text.c_str());
}

// ---- screens

void CMainDlg::HideAllScreens() {
  ShowWelcome(false);
  ShowUninstallWelcome(false);
  ShowProgress(false);
  ShowCompletedScreen(false);
  ShowError(false, false);
}

void CMainDlg::ResetToWelcome() {
  m_outcome = kOutcomeWelcome;
  HideAllScreens();
  if (Settings().uninstallMode) {
    ShowUninstallWelcome(true);
  } else {
    ShowWelcome(true);
  }
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

bool CMainDlg::EnterOrLeaveScreen(bool show, ScreenId screen) {
  if (show) {
    m_screen = screen;
    return false;
  }
  if (m_screen == screen) m_screen = kScreenNone;
  return true;
}

void CMainDlg::ShowWelcome(bool show) {
  if (m_agreement) ::ShowWindow(m_agreement, show ? SW_SHOW : SW_HIDE);
  ShowItem(IDC_ACCEPT_EULA, show);
  ShowItem(IDC_MAIN_BUTTON, show);
  ShowItem(IDC_CUSTOMIZE, show);
  if (EnterOrLeaveScreen(show, kScreenWelcome)) return;
  ShowItem(IDC_SCREEN_TITLE, false);
  ShowItem(IDC_SCREEN_TEXT, false);
  SetItemText(IDC_MAIN_BUTTON, UiString(133).c_str());
  EnableItem(IDC_MAIN_BUTTON, IsChecked(IDC_ACCEPT_EULA));
  SetOptionsArea(true);
  CGATracker::Instance().SendScreenView("newInstall", "");
}

void CMainDlg::ShowUninstallWelcome(bool show) {
  ShowItem(IDC_MAIN_BUTTON, show);
  bool hubInstalled = false;
  if (show) {
    std::wstring hub = FirstPathByLaunchId(kHubLaunchId);
    hubInstalled = !hub.empty() && ::GetFileAttributesW(hub.c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  ShowItem(IDC_MORE_APPS_TEXT, show && hubInstalled);
  ShowItem(IDC_CLEANUP_LINK, show && hubInstalled);
  if (EnterOrLeaveScreen(show, kScreenUninstallWelcome)) return;
  if (m_agreement) ::ShowWindow(m_agreement, SW_HIDE);
  std::wstring title = UiString(314);
  ReplaceAll(title, L"[PRODUCTNAME]", Settings().target);
  SetItemText(IDC_SCREEN_TITLE, title.c_str());
  SetItemText(IDC_SCREEN_TEXT, UiString(352).c_str());
  ShowItem(IDC_SCREEN_TITLE, true);
  ShowItem(IDC_SCREEN_TEXT, true);
  SetItemText(IDC_MAIN_BUTTON, UiString(357).c_str());
  EnableItem(IDC_MAIN_BUTTON, true);
  SetOptionsArea(false);
  CGATracker::Instance().SendScreenView("newInstall", "");
}

void CMainDlg::ShowProgress(bool show) {
  ShowItem(IDC_PROGRESS_BAR, show);
  ShowItem(IDC_STATUS_TEXT, show);
  ShowItem(IDC_PERCENT_TEXT, show);
  if (EnterOrLeaveScreen(show, kScreenProgress)) return;
  m_outcome = kOutcomeProgress;
  ShowItem(IDC_SECONDARY_TEXT, false);
  ShowItem(IDC_SCREEN_TITLE, true);
  ShowItem(IDC_SCREEN_TEXT, true);
  SetItemText(IDC_SCREEN_TITLE, UiString(InstallMode() ? 345 : 353).c_str());
  if (m_captionPending) {
    int text = 358;
    if (!FindLocalManifest().empty()) text = m_benchmarkLine ? 372 : 346;
    SetItemText(IDC_SCREEN_TEXT, UiString(text).c_str());
  }
  SetOptionsArea(false);
  CGATracker::Instance().SendScreenView("installProgress", "");
}

void CMainDlg::ShowCompletedScreen(bool show) {
  ShowItem(IDC_COMPLETE_BUTTON, show);
  ShowItem(IDC_COMPLETION_LINK, show && InstallMode());
  if (!show) {
    ::KillTimer(m_hWnd, kCountdownTimerId);
    ShowItem(IDC_SECONDARY_TEXT, false);
    if (m_screen == kScreenCompleted) m_screen = kScreenNone;
    return;
  }
  const RunSettings& settings = Settings();
  const ManifestHeader& header = Driver().header();
  m_screen = kScreenCompleted;
  m_outcome = kOutcomeCompleted;
  ShowItem(IDC_SCREEN_TITLE, true);
  ShowItem(IDC_SCREEN_TEXT, true);
  std::wstring title, text;
  if (InstallMode()) {
    if (m_hubLine) {
      title = UiString(349);
      ReplaceAll(title, L"[TAVOHUB]", L"Tavo Hub");
      text = UiString(348);
    } else {
      title = UiString(350);
      if (m_benchmarkLine) {
        text = UiString(371);
      } else if (header.launchId == -1 || header.launchId == kHubLaunchId || header.launchId == kNoAppLaunchId) {
        text = UiString(351);
      } else {
        text = UiString(383);
        ReplaceAll(text, L"[APPNAME]", header.launchName.empty() ? header.productName : header.launchName);
      }
    }
    m_title.SetAlignment(DT_CENTER);
    bool launchKnown = !header.launchFile.empty() || header.launchId > 0;
    SetItemText(IDC_COMPLETE_BUTTON, UiString(launchKnown ? 149 : 142).c_str());
    SetItemText(IDC_COMPLETION_LINK, UiString(159).c_str());
    ShowItem(IDC_SECONDARY_TEXT, false);
    if (!settings.silent && !settings.daemon) {
      // The hub reads its install folder from its own settings file: keep it in step.
      std::wstring path = KnownFolder(CSIDL_COMMON_APPDATA) + kHubSettingsFile;
      std::string bytes;
      if (ReadWholeFile(path, bytes)) {
        nlohmann::json document = nlohmann::json::parse(bytes, nullptr, false);
        if (!document.is_discarded() && document.is_object() && document.contains("installPath") &&
            document["installPath"].is_string()) {
          document["installPath"] = WideToUtf8(m_installFolder);
          if (!WriteWholeFile(path, document.dump()))
            LogError(L"Cannot write the hub's settings file %s.", path.c_str());
        }
      }
    }
  } else {
    title = UiString(354);
    text = UiString(355);
    m_title.SetAlignment(DT_LEFT);
    SetItemText(IDC_COMPLETE_BUTTON, UiString(142).c_str());
    m_countdown = 30;
    m_secondary.SetTextColor(kRed);
    std::wstring line = UiString(356);
    ReplaceAll(line, L"[30]", std::to_wstring(m_countdown));
    SetItemText(IDC_SECONDARY_TEXT, line.c_str());
    ShowItem(IDC_SECONDARY_TEXT, true);
    ::SetTimer(m_hWnd, kCountdownTimerId, 1000, nullptr);
  }
  SetItemText(IDC_SCREEN_TITLE, title.c_str());
  SetItemText(IDC_SCREEN_TEXT, text.c_str());
  SetOptionsArea(false);
  // Enter presses the completion action.
  ::SendMessageW(m_hWnd, DM_SETDEFID, IDC_COMPLETE_BUTTON, 0);
  ::SetFocus(Item(IDC_COMPLETE_BUTTON));
  CGATracker::Instance().SendScreenView("installCompleted", "");
  // A silent run takes the completion action at once.
  if (settings.silent) ::PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_COMPLETE_BUTTON, BN_CLICKED), 0);
}

void CMainDlg::ShowError(bool show, bool reportResult, bool reportSent) {
  if (!show) {
    if (m_screen == kScreenError) {
      m_screen = kScreenNone;
      ShowItem(IDC_MAIN_BUTTON, false);
    }
    return;
  }
  m_screen = kScreenError;
  m_outcome = reportResult ? kOutcomeReportResult : kOutcomeError;
  for (int id : {IDC_SECONDARY_TEXT, IDC_PROGRESS_BAR, IDC_PERCENT_TEXT, IDC_STATUS_TEXT, IDC_COMPLETE_BUTTON,
                 IDC_COMPLETION_LINK, IDC_ACCEPT_EULA, IDC_CUSTOMIZE})
    ShowItem(id, false);
  if (m_agreement) ::ShowWindow(m_agreement, SW_HIDE);
  m_title.SetAlignment(DT_LEFT);
  SetItemText(IDC_SCREEN_TITLE, UiString(141).c_str());
  ShowItem(IDC_SCREEN_TITLE, true);
  ShowItem(IDC_SCREEN_TEXT, true);
  if (reportResult) {
    SetItemText(IDC_SCREEN_TEXT, UiString(reportSent ? 136 : 319).c_str());
    SetItemText(IDC_MAIN_BUTTON, UiString(142).c_str());
  } else {
    std::wstring text = UiString(221);
    // An uninstall run has no manifest: its product is the one it was asked to remove.
    std::wstring product = Driver().header().productName;
    if (product.empty()) product = Settings().uninstallMode ? Settings().target : L"Tavo";
    ReplaceAll(text, L"[PRODUCTNAME]", product);
    SetItemText(IDC_SCREEN_TEXT, (text + UiString(370)).c_str());
    SetItemText(IDC_MAIN_BUTTON, UiString(141).c_str());
  }
  ShowItem(IDC_MAIN_BUTTON, true);
  EnableItem(IDC_MAIN_BUTTON, true);
  ::SetFocus(Item(IDC_MAIN_BUTTON));
  SetOptionsArea(false);
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CMainDlg::SetOptionsArea(bool expanded) {
  if (expanded == m_optionsExpanded) {
    UpdateFreeSpace();
    return;
  }
  m_optionsExpanded = expanded;
  RECT window{};
  ::GetWindowRect(m_hWnd, &window);
  ::SetWindowPos(m_hWnd, nullptr, 0, 0, window.right - window.left, expanded ? m_expandedHeight : m_collapsedHeight,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  for (int id : kOptionControls) ShowItem(id, expanded);
  if (m_selectableProducts)
    for (int id : kSettingsControls) ShowItem(id, expanded);
  if (m_partnerOffer)
    for (int id : kOfferControls) ShowItem(id, expanded);
  if (expanded) UpdateFreeSpace();
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CMainDlg::UpdateFreeSpace() {
  ULONGLONG freeBytes = 0, totalBytes = 0;
  DriveSpace(m_installFolder, freeBytes, totalBytes);
  m_lowSpace = freeBytes / kGiB < kMinimumFreeGiB;
  std::wstring text = UiString(361);
  ReplaceAll(text, L"[FREESPACE]", std::to_wstring(freeBytes / kGiB));
  ReplaceAll(text, L"[TOTALSPACE]", std::to_wstring(totalBytes / kGiB));
  if (ItemText(IDC_FREE_SPACE) != text) SetItemText(IDC_FREE_SPACE, text.c_str());
  ::InvalidateRect(Item(IDC_FREE_SPACE), nullptr, TRUE);
}

// ---- painting

void CMainDlg::PaintControlsInto(HDC dc, const RECT& area) {
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  if (!::EqualRect(&area, &client)) return;
  // Each control paints into a bitmap holding what the window drew beneath it, from its own
  // origin as into its own device context (the controls clip to their client rectangles in
  // device units), and the result goes onto the window.
  HDC scratch = ::CreateCompatibleDC(dc);
  HBITMAP canvas = ::CreateCompatibleBitmap(dc, client.right, client.bottom);
  if (!scratch || !canvas) {
    if (canvas) ::DeleteObject(canvas);
    if (scratch) ::DeleteDC(scratch);
    return;
  }
  HGDIOBJ oldCanvas = ::SelectObject(scratch, canvas);
  // Bottom of the order first, as the windows would paint over one another.
  HWND first = ::GetWindow(m_hWnd, GW_CHILD);
  for (HWND child = first ? ::GetWindow(first, GW_HWNDLAST) : nullptr; child; child = ::GetWindow(child, GW_HWNDPREV)) {
    if (!::IsWindowVisible(child)) continue;
    // The buttons and texts only: the viewer and the language list paint themselves.
    wchar_t className[16] = {};
    ::GetClassNameW(child, className, 16);
    if (!EqualsNoCase(className, L"Button") && !EqualsNoCase(className, L"Static")) continue;
    RECT r{};
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
    const int width = r.right - r.left, height = r.bottom - r.top;
    ::BitBlt(scratch, 0, 0, width, height, dc, r.left, r.top, SRCCOPY);
    const int saved = ::SaveDC(scratch);
    ::SendMessageW(child, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(scratch), PRF_CLIENT);
    ::RestoreDC(scratch, saved);
    ::BitBlt(dc, r.left, r.top, width, height, scratch, 0, 0, SRCCOPY);
    // Its pixels are on the screen: it has nothing left to paint.
    ::RedrawWindow(child, nullptr, nullptr, RDW_VALIDATE | RDW_NOFRAME | RDW_NOERASE | RDW_NOINTERNALPAINT);
  }
  ::SelectObject(scratch, oldCanvas);
  ::DeleteObject(canvas);
  ::DeleteDC(scratch);
}

HBRUSH CMainDlg::StaticColors(HDC dc, HWND control) {
  const int id = ::GetDlgCtrlID(control);
  COLORREF color = kText;
  if (id == IDC_FREE_SPACE) color = m_lowSpace ? kRed : kGreyText;
  if (id == IDC_INSTALL_FOLDER || id == IDC_OFFER_TEXT_3) color = kGreyText;
  if (id == IDC_MORE_APPS_TEXT) color = kMutedText;
  ::SetTextColor(dc, color);
  ::SetBkColor(dc, kBodyColor);
  ::SetBkMode(dc, TRANSPARENT);
  return m_background;
}

void CMainDlg::Paint(HDC dc) {
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  ::FillRect(dc, &client, m_background);
  RECT header{0, 0, client.right, DialogUnitsToPixelsY(kHeaderHeightDlu)};
  HBRUSH band = ::CreateSolidBrush(kHeaderColor);
  ::FillRect(dc, &header, band);
  ::DeleteObject(band);
  // The brand mark: a green rounded square with the product's initial, then the name.
  const int dpi = WindowDpi(m_hWnd);
  const int margin = ScaleToDpi(16, dpi);
  const int mark = ScaleToDpi(26, dpi);
  RECT markRect{margin, (header.bottom - mark) / 2, margin + mark, (header.bottom + mark) / 2};
  FillRoundRect(dc, markRect, ScaleToDpi(6, dpi), CCustomMainButtonCtrlT::kFill, CCustomMainButtonCtrlT::kFill);
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, RGB(255, 255, 255));
  HGDIOBJ old = ::SelectObject(dc, m_headerFont.get());
  ::DrawTextW(dc, L"T", 1, &markRect, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  RECT name{markRect.right + ScaleToDpi(10, dpi), 0, client.right / 2, header.bottom};
  ::DrawTextW(dc, kCaption, -1, &name, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  ::SelectObject(dc, old);
  if (m_optionsExpanded && m_collapsedHeight > 0) {
    DrawSeparator(dc, margin, client.right - margin, DialogUnitsToPixelsY(kScreensHeightDlu), kSeparator);
  }
}

// ---- the engine's view

void CMainDlg::EndRun(int quitCode) {
  m_quitCode = quitCode;
  if (m_hWnd) ::DestroyWindow(m_hWnd);
}

void CMainDlg::ShowProgressPage() {
  HideAllScreens();
  ShowProgress(true);
  SetProgress(0);
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CMainDlg::ShowSelfUpdateScreen(int, const std::wstring& text, const std::wstring& status) {
  HideAllScreens();
  ShowProgress(true);
  SetItemText(IDC_SCREEN_TEXT, text.c_str());
  SetStatusText(status);
}

void CMainDlg::ContinueAfterSelfUpdate() {
  ResetToWelcome();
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
  int value = percent < 0 ? 0 : percent > 100 ? 100 : percent;
  if (value == m_progress && ItemText(IDC_PERCENT_TEXT) == std::to_wstring(value) + L"%") return;
  m_progress = value;
  ::SendMessageW(Item(IDC_PROGRESS_BAR), PBM_SETPOS, static_cast<WPARAM>(m_progress), 0);
  SetItemText(IDC_PERCENT_TEXT, (std::to_wstring(m_progress) + L"%").c_str());
}

void CMainDlg::SetStatusText(const std::wstring& text) {
  SetItemText(IDC_STATUS_TEXT, text.c_str());
  // A new step: the byte counts belong to the download that showed them.
  m_detailStartBytes = -1;
  if (m_screen == kScreenProgress) ShowItem(IDC_SECONDARY_TEXT, false);
}

void CMainDlg::ShowTransferDetail(double doneBytes, double totalBytes) {
  if (m_screen != kScreenProgress || totalBytes <= 0) return;
  const DWORD now = ::GetTickCount();
  if (m_detailStartBytes < 0 || doneBytes < m_detailStartBytes) {
    m_detailStartBytes = doneBytes;
    m_detailStartTick = now;
  }
  const double mb = 1024.0 * 1024.0;
  std::wstring text = FormatWide(L"%.1f MB / %.1f MB", doneBytes / mb, totalBytes / mb);
  const DWORD elapsed = now - m_detailStartTick;
  if (elapsed >= 500) text += FormatWide(L"   %.1f MB/s", (doneBytes - m_detailStartBytes) / mb * 1000.0 / elapsed);
  m_secondary.SetTextColor(kGreyText);
  if (ItemText(IDC_SECONDARY_TEXT) != text) SetItemText(IDC_SECONDARY_TEXT, text.c_str());
  ShowItem(IDC_SECONDARY_TEXT, true);
}

void CMainDlg::SettingsManifestReady() {
  // The installation settings list the products of this manifest.
  if (m_selectableProducts) EnableItem(IDC_INSTALL_SETTINGS, true);
}

void CMainDlg::ShowCompleted() {
  HideAllScreens();
  ShowCompletedScreen(true);
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CMainDlg::ShowErrorPage() {
  HideAllScreens();
  ShowError(true, false);
  if (Settings().silent) EndRun(0);
}

void CMainDlg::ShowReportResult(bool sent) {
  ShowError(true, true, sent);
  if (Settings().silent) EndRun(0);
}

int CMainDlg::AskRetryOrGiveUp(const std::wstring& message, bool countdownAllowed, bool helpLink) {
  if (Settings().silent) return 0;
  int countdown = countdownAllowed ? ServerRetryPolicy().downloadRetryInterval.load() : 0;
  return AskRetry(m_hWnd, message, kCaption, helpLink, countdown) == 1 ? 1 : 0;
}

std::wstring CMainDlg::UiString(int id) { return LoadUiString(static_cast<UINT>(id)); }
