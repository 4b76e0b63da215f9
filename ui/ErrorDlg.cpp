/*
 * Fills one error dialog resource as three kinds of popup: retry, confirm and the
 * unsupported-system message. The constructor keeps the texts, and OnInitContents writes them into
 * the controls. With a countdown, OnInitContents also starts a timer whose ticks arrive in
 * OnDialogMessage, which lowers secondsLeft_ and relabels OK. The tick after the label shows zero
 * sends OK's click itself, so a timed retry ends as a Retry answer. AskRetry and AskConfirm turn
 * DoModal's result into 1 for IDOK and 2 for anything else.
 */
#include "ui/ErrorDlg.h"

#include <shellapi.h>

#include <atomic>
#include <utility>

#include "common/StringTable.h"
#include "ui/UIStrings.h"

namespace {

constexpr UINT kDefaultCountdownTickMs = 1000;
// Read only when OnInitContents starts the timer, so a new tick affects only dialogs initialised
// afterwards.
std::atomic<UINT> g_countdownTickMs{kDefaultCountdownTickMs};
const wchar_t kHelpSite[] = L"https://help.tavo.example";
const wchar_t kProductCaption[] = L"Tavo Installer";

// Puts the seconds in brackets after the label, e.g. "Retry" and 5 give "Retry (5s)". The text is
// cut at 255 characters, and the zeroed buffer keeps it terminated.
std::wstring FormatCountdown(const std::wstring& retry, int seconds) {
  wchar_t text[256] = {};
  ::_snwprintf(text, 255, L"%s (%ds)", retry.c_str(), seconds);
  return text;
}

}  // namespace

// Zero restores the one-second default instead of starting a timer with a zero tick.
void SetRetryCountdownTickForTesting(UINT milliseconds) {
  g_countdownTickMs = milliseconds ? milliseconds : kDefaultCountdownTickMs;
}

std::wstring HelpPageUrl(LANGID uiLanguage) {
  // One UI language id gets its own page query, and every other language gets the common page.
  return std::wstring(kHelpSite) + (uiLanguage == 1031 ? L"/?p=42685&lang=de" : L"/?p=42683");
}

CErrorDlg::CErrorDlg(std::wstring text, std::wstring caption, std::wstring okText, std::wstring cancelText,
                     bool showHelp, int countdownSeconds)
    : text_(std::move(text)),
      caption_(std::move(caption)),
      okText_(std::move(okText)),
      cancelText_(std::move(cancelText)),
      showHelp_(showHelp),
      secondsLeft_(countdownSeconds) {}

void CErrorDlg::OnInitContents() {
  SetItemText(IDC_ERROR_TEXT, text_.c_str());
  ::SetWindowTextW(m_hWnd, caption_.c_str());
  SetItemText(IDOK, okText_.c_str());
  SetItemText(IDCANCEL, cancelText_.c_str());
  SetItemText(IDC_HELP_LINK, LoadUiString(385).c_str());
  ShowItem(IDC_HELP_LINK, showHelp_);
  FitTextHeight(IDC_ERROR_TEXT);
  // Zero or negative seconds mean no countdown: no timer is started and OK keeps its plain label.
  if (secondsLeft_ > 0) {
    ShowCountdown();
    ::SetTimer(m_hWnd, kRetryCountdownTimer, g_countdownTickMs, nullptr);
  }
}

void CErrorDlg::ShowCountdown() { SetItemText(IDOK, FormatCountdown(okText_, secondsLeft_).c_str()); }

void CErrorDlg::OnHelpLinkClicked() {
  ::ShellExecuteW(m_hWnd, L"open", HelpPageUrl(UiLanguage()).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// Returning false passes the message on to the base; true marks a countdown tick as handled.
bool CErrorDlg::OnDialogMessage(UINT message, WPARAM wParam, LPARAM, LRESULT&) {
  if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    // An answer ends the countdown; the fade-out follows in the base.
    ::KillTimer(m_hWnd, kRetryCountdownTimer);
    return false;
  }
  if (message != WM_TIMER || wParam != kRetryCountdownTimer) return false;
  // Trace for 2 seconds: init shows (2s), the ticks show (1s) and (0s), and the third tick reaches
  // -1. It stops the timer and sends OK's click, which comes back through the WM_COMMAND branch
  // above like a user's click.
  --secondsLeft_;
  if (secondsLeft_ < 0) {
    ::KillTimer(m_hWnd, kRetryCountdownTimer);
    ::SendMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(Item(IDOK)));
    return true;
  }
  ShowCountdown();
  return true;
}

void CErrorDlg_OS::OnBeforeShow() {
  // With Cancel hidden, OK keeps its top and is centred horizontally in the client area. Its
  // window rectangle is first mapped from screen to dialog coordinates.
  ShowItem(IDCANCEL, false);
  RECT client{}, ok{};
  ::GetClientRect(m_hWnd, &client);
  ::GetWindowRect(Item(IDOK), &ok);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&ok), 2);
  int width = ok.right - ok.left;
  ::SetWindowPos(Item(IDOK), nullptr, (client.right - width) / 2, ok.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

void CErrorDlg_OS::OnInitContents() {
  // The texts come from the string tables instead of the constructor, and the help link is always
  // hidden.
  SetItemText(IDOK, LoadUiString(142).c_str());
  SetItemText(IDC_ERROR_TEXT, UIStrings().Copy().GetString(143).c_str());
  ShowItem(IDC_HELP_LINK, false);
  FitTextHeight(IDC_ERROR_TEXT);
  ::SetWindowTextW(m_hWnd, kProductCaption);
}

int AskRetry(HWND owner, const std::wstring& text, const std::wstring& caption, bool showHelp, int countdownSeconds) {
  // Any DoModal result but IDOK, including a dialog that could not be shown, counts as Cancel.
  CErrorDlg dialog(text, caption, LoadUiString(255), LoadUiString(256), showHelp, countdownSeconds);
  return dialog.DoModal(owner) == IDOK ? 1 : 2;
}

int AskConfirm(HWND owner, const std::wstring& text, const std::wstring& caption) {
  // Uses its own OK label, never shows the help link and has no countdown.
  CErrorDlg dialog(text, caption, LoadUiString(257), LoadUiString(256), false);
  return dialog.DoModal(owner) == IDOK ? 1 : 2;
}
