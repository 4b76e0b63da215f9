/*
 * Supplies the shared behaviour of the modal popups. This covers creation (zoom to the owner,
 * centring, icon, buttons), registration with the thread's message loop for keyboard navigation,
 * background colours for the dialog and its static texts, and the timer-driven fade for dialogs
 * built with fades. OnMessage routes every message through the dialog's own OnDialogMessage first,
 * then through the shared handling. A fading dialog never ends directly: OK and Cancel start
 * FadeOutWith, OnTimer steps the opacity down, and EndDialog runs when it reaches zero.
 * FitTextHeight and WidenAt let dialogs make room for longer translated texts and recentre
 * afterwards.
 */
#include "ui/PopupDialogBase.h"

#include <utility>

#include "ui/ScreenLayout.h"

namespace {

// A function-local static holds the observer, which stays empty unless a test installs one, so
// SetOpacity calls it only in tests.
std::function<void(HWND, int)>& OpacityObserver() {
  static std::function<void(HWND, int)> observer;
  return observer;
}

}  // namespace

void SetPopupOpacityObserverForTesting(std::function<void(HWND, int)> observer) {
  OpacityObserver() = std::move(observer);
}

// Unregisters from the thread's loop as WM_DESTROY does, and frees the brush that the colour
// messages created lazily.
CPopupDialogCore::~CPopupDialogCore() {
  ThreadMessageLoop().RemoveMessageFilter(this);
  ThreadMessageLoop().RemoveIdleHandler(this);
  if (backgroundBrush_) ::DeleteObject(backgroundBrush_);
}

// Drops the cached brush so that the next colour message builds one in the new colour. The repaint
// is requested only once a window exists.
void CPopupDialogCore::SetBackgroundColor(COLORREF color) {
  background_ = color;
  if (backgroundBrush_) ::DeleteObject(backgroundBrush_);
  backgroundBrush_ = nullptr;
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

bool CPopupDialogCore::PreTranslateMessage(MSG* msg) {
  // IsDialogMessageW gives the popup Tab, Enter and Escape handling. The loop calls this for each
  // message while the popup is registered as a filter.
  return m_hWnd && ::IsDialogMessageW(m_hWnd, msg);
}

void CPopupDialogCore::SetOpacity(int opacity) {
  opacity_ = opacity;
  ::SetLayeredWindowAttributes(m_hWnd, 0, static_cast<BYTE>(opacity), LWA_ALPHA);
  if (OpacityObserver()) OpacityObserver()(m_hWnd, opacity);
}

// Does work needed by every popup, then stops for popups that do not fade, so OnBeforeShow and
// OnInitContents run only for fading ones. OnBeforeShow runs before the layered style and the zero
// opacity are set, and OnInitContents runs after the fade-in timer has started.
void CPopupDialogCore::OnCreate() {
  // A popup of a zoomed window is drawn as large as its owner.
  zoomFont_.reset(ZoomDialog(m_hWnd, WindowZoom(::GetWindow(m_hWnd, GW_OWNER))));
  CenterWindow();
  if (HICON icon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_MAINICON))) {
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  }
  ThreadMessageLoop().AddMessageFilter(this);
  ThreadMessageLoop().AddIdleHandler(this);
  // A long answer (a countdown after "Retry" in some languages) widens its button to the left.
  m_okButton.SetGrowToText(true);
  if (HWND ok = Item(IDOK)) m_okButton.Attach(ok);
  if (HWND cancel = Item(IDCANCEL)) m_cancelButton.Attach(cancel);
  if (HWND help = Item(IDC_HELP_LINK)) m_helpLink.Attach(help);
  if (!fades_) return;
  OnBeforeShow();
  ::SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, ::GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE) | WS_EX_LAYERED);
  // Every showing fades in afresh.
  closing_ = false;
  // Opacity is set to 0 before the timer starts, so the first frame on screen is already
  // transparent.
  SetOpacity(0);
  ::SetTimer(m_hWnd, kFadeInTimer, kFadeTickMs, nullptr);
  OnInitContents();
}

void CPopupDialogCore::FadeOutWith(INT_PTR answer) {
  // A second OK or Cancel during the fade is ignored, so the answer and the timer are not started
  // twice.
  if (closing_) return;
  closing_ = true;
  ::KillTimer(m_hWnd, kFadeInTimer);
  // The fade-out always starts from full opacity, even when it interrupts a fade-in partway.
  opacity_ = 255;
  ::SetTimer(m_hWnd, answer == IDOK ? kFadeOutOkTimer : kFadeOutCancelTimer, kFadeTickMs, nullptr);
}

void CPopupDialogCore::OnTimer(UINT_PTR id) {
  switch (id) {
    // The fade-in sets 0, 10, …, 250 and leaves opacity_ at 260. The next tick passes 254, stops
    // the timer and finishes at exactly 255.
    case kFadeInTimer:
      if (opacity_ > 254) {
        ::KillTimer(m_hWnd, kFadeInTimer);
        SetOpacity(255);
        return;
      }
      SetOpacity(opacity_);
      opacity_ += kFadeStep;
      return;
    case kFadeOutCancelTimer:
    // The fade-out sets 255, 245, …, 5. The step after that leaves -5, which ends the dialog with
    // the answer encoded in the timer id.
    case kFadeOutOkTimer:
      if (opacity_ < 1) {
        ::KillTimer(m_hWnd, id);
        EndDialog(id == kFadeOutOkTimer ? IDOK : IDCANCEL);
        return;
      }
      SetOpacity(opacity_);
      opacity_ -= kFadeStep;
      return;
    case kDelayedCancelTimer:
      ::KillTimer(m_hWnd, kDelayedCancelTimer);
      FadeOutWith(IDCANCEL);
      return;
  }
}

bool CPopupDialogCore::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  // OnCreate runs before the dialog's own WM_INITDIALOG handling, so buttons and fonts already
  // exist when it runs. Returning TRUE lets the dialog manager set the default focus.
  if (message == WM_INITDIALOG) {
    OnCreate();
    LRESULT ignored = 0;
    OnDialogMessage(message, wParam, lParam, ignored);
    result = TRUE;
    return true;
  }
  // The dialog's own handler can claim any message first, including OK and Cancel, before the
  // shared behaviour sees it.
  if (OnDialogMessage(message, wParam, lParam, result)) return true;
  switch (message) {
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      if (!backgroundBrush_) backgroundBrush_ = ::CreateSolidBrush(background_);
      ::SetBkColor(reinterpret_cast<HDC>(wParam), background_);
      result = reinterpret_cast<LRESULT>(backgroundBrush_);
      return true;
    case WM_DESTROY:
      ThreadMessageLoop().RemoveMessageFilter(this);
      ThreadMessageLoop().RemoveIdleHandler(this);
      // Returning false lets default processing of WM_DESTROY go on after unregistering.
      return false;
  }
  // Popups that do not fade end at once on OK or Cancel, and all their other messages go to
  // default handling.
  if (!fades_) {
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
      EndDialog(LOWORD(wParam));
      return true;
    }
    return false;
  }
  switch (message) {
    case WM_TIMER:
      OnTimer(wParam);
      return true;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          if (closing_) return true;
          OnOkPressed();
          FadeOutWith(IDOK);
          return true;
        case IDCANCEL:
        // The close button is treated like Cancel.
        case IDC_CLOSE_BUTTON:
          if (closing_) return true;
          OnCancelPressed();
          FadeOutWith(IDCANCEL);
          return true;
        case IDC_HELP_LINK:
          OnHelpLinkClicked();
          return true;
      }
      return false;
  }
  return false;
}

// DT_CALCRECT keeps the control's current width and returns the height the wrapped text needs. For
// example, a 30 px control whose text needs 45 px grows by 15 px. Every control whose top lies at
// or below its old bottom moves down 15 px, and the dialog grows 15 px and is recentred.
void CPopupDialogCore::FitTextHeight(int id) {
  HWND text = Item(id);
  if (!text) return;
  std::wstring content = ItemText(id);
  RECT client{};
  ::GetClientRect(text, &client);
  HDC dc = ::GetDC(text);
  HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(text, WM_GETFONT, 0, 0)));
  RECT need = client;
  ::DrawTextW(dc, content.c_str(), -1, &need, DT_WORDBREAK | DT_CALCRECT | DT_NOPREFIX | DT_EDITCONTROL);
  ::SelectObject(dc, old);
  ::ReleaseDC(text, dc);
  int grow = need.bottom - client.bottom;
  // A text that already fits is left alone, so the dialog never shrinks here.
  if (grow <= 0) return;
  RECT textRect{};
  ::GetWindowRect(text, &textRect);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&textRect), 2);
  ::SetWindowPos(text, nullptr, 0, 0, textRect.right - textRect.left, textRect.bottom - textRect.top + grow,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    if (child == text) continue;
    RECT r{};
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
    if (r.top >= textRect.bottom)
      ::SetWindowPos(child, nullptr, r.left, r.top + grow, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  RECT window{};
  ::GetWindowRect(m_hWnd, &window);
  ::SetWindowPos(m_hWnd, nullptr, 0, 0, window.right - window.left, window.bottom - window.top + grow,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  CenterWindow();
}

RECT CPopupDialogCore::ItemRect(int id) const {
  RECT r{};
  ::GetWindowRect(Item(id), &r);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// For x = 100 and grow = 20, a control at 120–150 moves to 140–170 and a control spanning 80–110
// widens to 80–130. A control ending before 100 stays put. A control ending exactly at x widens.
void CPopupDialogCore::WidenAt(int x, int grow) {
  if (grow <= 0) return;
  for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    RECT r{};
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
    if (r.left >= x) {
      ::SetWindowPos(child, nullptr, r.left + grow, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    } else if (r.right >= x) {
      ::SetWindowPos(child, nullptr, 0, 0, r.right - r.left + grow, r.bottom - r.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  RECT window{};
  ::GetWindowRect(m_hWnd, &window);
  ::SetWindowPos(m_hWnd, nullptr, 0, 0, window.right - window.left + grow, window.bottom - window.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  CenterWindow();
}
