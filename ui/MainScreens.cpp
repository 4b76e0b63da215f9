// The main window's screens: which controls each shows (one table), what each screen sets when
// it comes, and the progress screen's moving parts (bar, status, transfer line, creep) and the
// uninstall completion's countdown.
#include "ui/MainDlg.h"

#include <windows.h>
#include <commctrl.h>

#include "common/RunSettings.h"
#include "common/StringTable.h"
#include "common/StringUtil.h"
#include "common/TextConvert.h"
#include "engine/CompletionActions.h"
#include "engine/WindowMessages.h"
#include "resources/resource.h"
#include "system/LaunchRegistry.h"
#include "ui/MainWindowParts.h"

using namespace main_window;

namespace {

// A launch id that names no application to start.
constexpr int kNoAppLaunchId = 389;

// Each screen id becomes one bit of a mask; kScreenNone gives bit 0, which no row of the table
// holds, so showing it hides every row.
constexpr unsigned On(CMainDlg::ScreenId screen) { return 1u << screen; }
constexpr unsigned kWelcome = On(CMainDlg::kScreenWelcome);
constexpr unsigned kUninstallWelcome = On(CMainDlg::kScreenUninstallWelcome);
constexpr unsigned kProgress = On(CMainDlg::kScreenProgress);
constexpr unsigned kCompleted = On(CMainDlg::kScreenCompleted);
constexpr unsigned kError = On(CMainDlg::kScreenError);

// Control id -> the screens it shows on. Every screen shows exactly these (some only when the
// run has them, see Wanted); the options area below the screens has its own rule.
struct ScreenControl {
  int id;
  unsigned screens;
};
// Controls missing from this table keep whatever visibility they have when ShowScreen runs; the
// agreement viewer has no row and gets its own rule there.
constexpr ScreenControl kScreenControls[] = {
    {IDC_ACCEPT_EULA, kWelcome},
    {IDC_CUSTOMIZE, kWelcome},
    {IDC_MAIN_BUTTON, kWelcome | kUninstallWelcome | kError},
    {IDC_SCREEN_TITLE, kUninstallWelcome | kProgress | kCompleted | kError},
    {IDC_SCREEN_TEXT, kUninstallWelcome | kProgress | kCompleted | kError},
    {IDC_PROGRESS_BAR, kProgress},
    {IDC_STATUS_TEXT, kProgress},
    {IDC_PERCENT_TEXT, kProgress},
    {IDC_COMPLETE_BUTTON, kCompleted},
    {IDC_COMPLETION_LINK, kCompleted},  // installations only
    {IDC_SECONDARY_TEXT, kCompleted},   // the uninstall countdown; the progress screen's transfer line shows itself
    {IDC_MORE_APPS_TEXT, kUninstallWelcome},  // when the hub is installed
    {IDC_CLEANUP_LINK, kUninstallWelcome},
};

// Checked again on every call, so each ShowScreen looks at the file system for the two hub rows; a
// registered path whose file is gone counts as not installed.
bool HubInstalled() {
  const std::wstring hub = FirstPathByLaunchId(kHubLaunchId);
  return !hub.empty() && ::GetFileAttributesW(hub.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The table's conditional rows.
bool Wanted(int id, bool installing) {
  // Rows not named here show whenever their screen does.
  switch (id) {
    case IDC_COMPLETION_LINK: return installing;
    case IDC_SECONDARY_TEXT: return !installing;
    case IDC_MORE_APPS_TEXT:
    case IDC_CLEANUP_LINK: return HubInstalled();
  }
  return true;
}

}  // namespace

// Leaving the completed screen stops the uninstall countdown, so its tick cannot end the run from
// another screen.
void CMainDlg::ShowScreen(ScreenId screen) {
  if (m_screen == kScreenCompleted && screen != kScreenCompleted) ::KillTimer(m_hWnd, kCountdownTimerId);
  m_screen = screen;
  for (const ScreenControl& control : kScreenControls)
    ShowItem(control.id, (control.screens & On(screen)) != 0 && Wanted(control.id, InstallMode()));
  if (m_agreement) ::ShowWindow(m_agreement, screen == kScreenWelcome ? SW_SHOW : SW_HIDE);
}

// The screen's controls show before Enter sets their texts; the full invalidate then repaints the
// window's own background and drawn parts.
void CMainDlg::ResetToWelcome() {
  m_outcome = kOutcomeWelcome;
  if (Settings().uninstallMode) {
    ShowScreen(kScreenUninstallWelcome);
    EnterUninstallWelcome();
  } else {
    ShowScreen(kScreenWelcome);
    EnterWelcome();
  }
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

// The main button follows the accept box: it starts disabled unless the box is already checked.
void CMainDlg::EnterWelcome() {
  SetItemText(IDC_MAIN_BUTTON, UiString(133).c_str());
  EnableItem(IDC_MAIN_BUTTON, IsChecked(IDC_ACCEPT_EULA));
  SetOptionsArea(true);
  CInstallSession::ReportScreen("newInstall");
}

// The uninstall title names the product given in the run settings in place of [PRODUCTNAME].
void CMainDlg::EnterUninstallWelcome() {
  std::wstring title = UiString(314);
  ReplaceAll(title, L"[PRODUCTNAME]", Settings().target);
  SetItemText(IDC_SCREEN_TITLE, title.c_str());
  SetItemText(IDC_SCREEN_TEXT, UiString(352).c_str());
  SetItemText(IDC_MAIN_BUTTON, UiString(357).c_str());
  EnableItem(IDC_MAIN_BUTTON, true);
  SetOptionsArea(false);
  CInstallSession::ReportScreen("newInstall");
}

// The screen text is written only while no caption has been set, so re-entering the screen keeps a
// caption the engine already supplied.
void CMainDlg::EnterProgress() {
  m_outcome = kOutcomeProgress;
  SetItemText(IDC_SCREEN_TITLE, UiString(InstallMode() ? 345 : 353).c_str());
  if (m_captionPending) {
    int text = 358;
    if (CInstallSession::HasLocalManifest()) text = m_benchmarkLine ? 372 : 346;
    SetItemText(IDC_SCREEN_TEXT, UiString(text).c_str());
  }
  SetOptionsArea(false);
  CInstallSession::ReportScreen("installProgress");
}

// For installs, a launch id of -1, the hub's or kNoAppLaunchId gets the generic text; any other id
// names the application, falling back to the product name when the launch name is empty.
void CMainDlg::EnterCompleted() {
  const RunSettings& settings = Settings();
  const ManifestHeader& header = Driver().header();
  m_outcome = kOutcomeCompleted;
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
    // A launch file or a positive launch id chooses string 149 over 142 for the completion button.
    bool launchKnown = !header.launchFile.empty() || header.launchId > 0;
    SetItemText(IDC_COMPLETE_BUTTON, UiString(launchKnown ? 149 : 142).c_str());
    SetItemText(IDC_COMPLETION_LINK, UiString(159).c_str());
    if (!settings.silent && !settings.daemon) KeepHubSettingsInStep(m_session.InstallFolder());
  } else {
    title = UiString(354);
    text = UiString(355);
    m_title.SetAlignment(DT_LEFT);
    SetItemText(IDC_COMPLETE_BUTTON, UiString(142).c_str());
    // Starts at 30 and replaces [30] in the line; the timer ticks each 1000 ms into
    // OnCountdownTick.
    m_countdown = 30;
    m_secondary.SetTextColor(kRed);
    std::wstring line = UiString(356);
    ReplaceAll(line, L"[30]", std::to_wstring(m_countdown));
    SetItemText(IDC_SECONDARY_TEXT, line.c_str());
    ::SetTimer(m_hWnd, kCountdownTimerId, 1000, nullptr);
  }
  SetItemText(IDC_SCREEN_TITLE, title.c_str());
  SetItemText(IDC_SCREEN_TEXT, text.c_str());
  SetOptionsArea(false);
  // Enter presses the completion action.
  ::SendMessageW(m_hWnd, DM_SETDEFID, IDC_COMPLETE_BUTTON, 0);
  ::SetFocus(Item(IDC_COMPLETE_BUTTON));
  // The analytics report is sent before a silent run's posted click can end the window.
  CInstallSession::ReportScreen("installCompleted");
  // A silent run takes the completion action at once.
  if (settings.silent) ::PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_COMPLETE_BUTTON, BN_CLICKED), 0);
}

// reportResult picks between the report outcome (sent or not) and the plain error, which also
// keeps the main button for a retry-style action.
void CMainDlg::EnterError(bool reportResult, bool reportSent) {
  m_outcome = reportResult ? kOutcomeReportResult : kOutcomeError;
  m_title.SetAlignment(DT_LEFT);
  SetItemText(IDC_SCREEN_TITLE, UiString(141).c_str());
  if (reportResult) {
    SetItemText(IDC_SCREEN_TEXT, UiString(reportSent ? 136 : 319).c_str());
    SetItemText(IDC_MAIN_BUTTON, UiString(142).c_str());
  } else {
    std::wstring text = UiString(221);
    // An uninstall run has no manifest: its product is the one it was asked to remove.
    std::wstring product = Driver().header().productName;
    // An empty product name falls back to the uninstall target, or to the fixed name when
    // installing.
    if (product.empty()) product = Settings().uninstallMode ? Settings().target : L"Tavo";
    ReplaceAll(text, L"[PRODUCTNAME]", product);
    SetItemText(IDC_SCREEN_TEXT, (text + UiString(370)).c_str());
    SetItemText(IDC_MAIN_BUTTON, UiString(141).c_str());
  }
  EnableItem(IDC_MAIN_BUTTON, true);
  ::SetFocus(Item(IDC_MAIN_BUTTON));
  SetOptionsArea(false);
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

// ---- the progress screen and the countdown

void CMainDlg::SetProgressCaption(const std::wstring& title, const std::wstring& text) {
  // Clearing the flag stops EnterProgress from overwriting this caption with its default text.
  m_captionPending = false;
  SetItemText(IDC_SCREEN_TITLE, title.c_str());
  SetItemText(IDC_SCREEN_TEXT, text.c_str());
}

void CMainDlg::SetProgress(int percent) {
  // Clamped to 0..100: -5 shows 0, 130 shows 100.
  int value = percent < 0 ? 0 : percent > 100 ? 100 : percent;
  // The text check keeps the first call from being skipped: m_progress starts at 0, so
  // SetProgress(0) still writes "0%" into the empty text.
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
  // Nothing is shown off the progress screen or while the total size is unknown.
  if (m_screen != kScreenProgress || totalBytes <= 0) return;
  const DWORD now = ::GetTickCount();
  // A first detail, or a byte count below the stored start, marks a new download and restarts the
  // measurement.
  if (m_detailStartBytes < 0 || doneBytes < m_detailStartBytes) {
    m_detailStartBytes = doneBytes;
    m_detailStartTick = now;
  }
  const double mb = 1024.0 * 1024.0;
  std::wstring text = FormatWide(L"%.1f MB / %.1f MB", doneBytes / mb, totalBytes / mb);
  // Unsigned subtraction keeps the elapsed time right across a GetTickCount wrap.
  const DWORD elapsed = now - m_detailStartTick;
  // Speed appears after half a second: 10 MB more in 2000 ms gives 10 * 1000 / 2000 = 5.0 MB/s.
  if (elapsed >= 500) text += FormatWide(L"   %.1f MB/s", (doneBytes - m_detailStartBytes) / mb * 1000.0 / elapsed);
  m_secondary.SetTextColor(kGreyText);
  // Setting an unchanged text would repaint the control on every report.
  if (ItemText(IDC_SECONDARY_TEXT) != text) SetItemText(IDC_SECONDARY_TEXT, text.c_str());
  ShowItem(IDC_SECONDARY_TEXT, true);
}

// Each tick adds one percent, then picks the next tick's delay from the new value; SetTimer with
// the same id replaces the earlier delay.
void CMainDlg::OnProgressCreep() {
  // The bar creeps forward while a worker runs, never past 99 before it reports, and slows
  // down as it nears the end.
  if (m_progress > 100) SetProgress(100);
  if (m_progress >= 99) return;
  SetProgress(m_progress + 1);
  const InstallStep& step = Driver().runner().current();
  // An uninstall step sets no further delay.
  if (step.type == StepType::Uninstall) return;
  UINT interval = 0;
  const int p = m_progress;
  // For a downloaded step at 85 the next tick comes after 3000 ms; below 51 it sets no delay.
  if (step.install_data.downloaded) {
    interval = p >= 51 && p <= 80 ? 1000 : p >= 81 && p <= 90 ? 3000 : p >= 91 && p <= 99 ? 15000 : 0;
  } else {
    interval = p >= 1 && p <= 60 ? 1000 : p >= 62 && p <= 80 ? 3000 : p >= 82 && p <= 99 ? 5000 : 0;
  }
  if (interval) ::SetTimer(m_hWnd, kProgressAnimationTimerId, interval, nullptr);
}

// From 30 the line reads 29 after the first second and 0 after thirty ticks; the tick after that
// kills the timer and ends the run with code 0.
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
