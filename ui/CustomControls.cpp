/*
 * Replaces standard dialog controls with drawn ones, each attached by subclassing an existing
 * window and handling messages in an OnMessage override that returns true when it consumed the
 * message and filled result. Buttons and check boxes are switched to BS_OWNERDRAW and paint in the
 * kReflectedDrawItem case; texts, links and the progress bar paint in WM_PAINT. Hover uses a
 * mouse-leave track plus a short timer, cleared again on WM_MOUSELEAVE. Clicks reach the parent as
 * WM_COMMAND with BN_CLICKED. Backgrounds come from the parent's WM_CTLCOLORSTATIC brush unless a
 * colour was set.
 */
#include "ui/CustomControls.h"

#include <shellapi.h>
#include <windowsx.h>
#include <commctrl.h>

#include <algorithm>

#include "common/InstallLog.h"
#include "common/StringUtil.h"
#include "resources/resource.h"
#include "ui/Drawing.h"
#include "ui/LineBreaking.h"

namespace {

// The keys a control takes itself instead of leaving them to the dialog (Enter would press the
// default button, Space nothing).
bool WantsKeys(LPARAM lParam, bool enter, LRESULT& result) {
  // The lParam of WM_GETDLGCODE points at the message being dispatched, or is null when the dialog
  // only asks; only a key-down of Space, or of Enter when enter is set, is claimed.
  const MSG* msg = reinterpret_cast<const MSG*>(lParam);
  if (!msg || msg->message != WM_KEYDOWN || !(msg->wParam == VK_SPACE || (enter && msg->wParam == VK_RETURN)))
    return false;
  result = DLGC_WANTMESSAGE;
  return true;
}
bool WantsSpaceAndEnter(LPARAM lParam, LRESULT& result) { return WantsKeys(lParam, true, result); }

std::wstring WindowText(HWND window) {
  int length = ::GetWindowTextLengthW(window);
  // One extra character for the terminator GetWindowTextW writes; the string is then cut to what
  // was copied, so a failed or empty read gives an empty string.
  std::wstring text(static_cast<size_t>(length > 0 ? length : 0) + 1, L'\0');
  int got = ::GetWindowTextW(window, &text[0], length + 1);
  text.resize(static_cast<size_t>(got > 0 ? got : 0));
  return text;
}

COLORREF ParentBackground(HWND control) {
  // Ask the parent the way a static control would, so that each dialog's own colour shows.
  HWND parent = ::GetParent(control);
  HDC dc = ::GetDC(control);
  HBRUSH brush = reinterpret_cast<HBRUSH>(
      ::SendMessageW(parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control)));
  ::ReleaseDC(control, dc);
  LOGBRUSH info = {};
  // Only a solid brush has a single colour; a pattern brush, a failed call or no brush falls back
  // to the 3D face colour.
  if (brush && ::GetObjectW(brush, sizeof(info), &info) == sizeof(info) && info.lbStyle == BS_SOLID) return info.lbColor;
  return ::GetSysColor(COLOR_3DFACE);
}

bool IsButtonClass(HWND control) {
  // A longer class name is truncated to 15 characters and so cannot equal "Button".
  wchar_t className[16] = {};
  ::GetClassNameW(control, className, 16);
  return EqualsNoCase(className, L"Button");
}

HFONT ControlFont(HWND control, HFONT chosen) {
  return chosen ? chosen : reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0));
}

// Runs once per hover, since later moves return while tracking is set. TrackMouseEvent arranges a
// WM_MOUSELEAVE, and the timer fires after delay ms; the caller's WM_TIMER turns that into the
// hover state.
void StartHover(HWND window, bool& tracking, UINT_PTR timer, UINT delay) {
  if (tracking) return;
  TRACKMOUSEEVENT track = {sizeof(track), TME_LEAVE, window, 0};
  tracking = ::TrackMouseEvent(&track) != FALSE;
  ::SetTimer(window, timer, delay, nullptr);
}

}  // namespace

// ---- hover buttons

bool CHoverButtonBase::Attach(HWND button) {
  // The button-type bits are replaced by BS_OWNERDRAW, so the button stops painting itself and
  // Draw is reached through the kReflectedDrawItem case.
  if (!Subclass(button)) return false;
  LONG_PTR style = ::GetWindowLongPtrW(button, GWL_STYLE);
  ::SetWindowLongPtrW(button, GWL_STYLE, (style & ~static_cast<LONG_PTR>(BS_TYPEMASK)) | BS_OWNERDRAW);
  ::InvalidateRect(button, nullptr, TRUE);
  return true;
}

COLORREF CHoverButtonBase::BackgroundColor() const {
  return hasBackground_ ? background_ : ParentBackground(m_hWnd);
}

bool CHoverButtonBase::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (message) {
    case kReflectedDrawItem:
      Draw(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      result = TRUE;
      return true;
    case WM_MOUSEMOVE:
      StartHover(m_hWnd, tracking_, kHoverTimer, hoverDelayMs_);
      return false;
    // Hover shows only if the pointer is still inside when the timer fires; leaving first clears
    // tracking_.
    case WM_TIMER:
      if (wParam != kHoverTimer) return false;
      ::KillTimer(m_hWnd, kHoverTimer);
      if (tracking_ && !hover_) {
        hover_ = true;
        ::InvalidateRect(m_hWnd, nullptr, FALSE);
      }
      return true;
    case WM_MOUSELEAVE:
      tracking_ = false;
      ::KillTimer(m_hWnd, kHoverTimer);
      if (hover_) {
        hover_ = false;
        ::InvalidateRect(m_hWnd, nullptr, FALSE);
      }
      return false;
    // Draw fills every pixel of the item itself, so the erase is skipped.
    case WM_ERASEBKGND:
      result = TRUE;
      return true;
    case WM_GETDLGCODE: {
      // Space is the button's own (pressed while held, clicked when released).
      const MSG* msg = reinterpret_cast<const MSG*>(lParam);
      // Only Enter is claimed, added to the default code; returning false leaves Space to the
      // button's own procedure.
      if (!msg || msg->message != WM_KEYDOWN || msg->wParam != VK_RETURN) return false;
      result = DefaultProc(message, wParam, lParam) | DLGC_WANTMESSAGE;
      return true;
    }
    case WM_KEYDOWN:
      if (wParam != VK_RETURN) return false;
      // Enter clicks only a button that is enabled and visible, but the key is consumed either
      // way.
      if (::IsWindowEnabled(m_hWnd) && ::IsWindowVisible(m_hWnd))
        ::SendMessageW(::GetParent(m_hWnd), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(m_hWnd), BN_CLICKED),
                       reinterpret_cast<LPARAM>(m_hWnd));
      return true;
  }
  return false;
}

bool CCustomMainButtonCtrlT::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (message) {
    case WM_GETFONT:
      // The font it draws with, so that whoever measures its text measures what shows.
      if (!font_) break;
      result = reinterpret_cast<LRESULT>(font_);
      return true;
    case WM_SETTEXT:
      // The text is stored first so that GrowToText measures the new label.
      result = DefaultProc(message, wParam, lParam);
      if (grow_) GrowToText();
      return true;
  }
  return CHoverButtonBase::OnMessage(message, wParam, lParam, result);
}

// Keeps the right edge fixed and changes width to the left. madeWidth_ records the first width
// seen, so the button never gets narrower than that. The width is the text plus margins, capped so
// that its left edge stays at least 8 DPI-scaled pixels inside the parent. Because a later label
// can make it narrower again, the old rectangle of the parent is repainted.
void CCustomMainButtonCtrlT::GrowToText() {
  RECT r{};
  ::GetWindowRect(m_hWnd, &r);
  HWND parent = ::GetParent(m_hWnd);
  ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  if (madeWidth_ == 0) madeWidth_ = r.right - r.left;
  const int dpi = WindowDpi(m_hWnd);
  int width = std::max(madeWidth_, static_cast<int>(ControlTextExtent(m_hWnd).cx) + 2 * TextMargin(dpi));
  width = std::min<int>(width, r.right - ScaleToDpi(8, dpi));
  if (width == r.right - r.left) return;
  ::SetWindowPos(m_hWnd, nullptr, r.right - width, r.top, width, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
  ::InvalidateRect(parent, &r, TRUE);
}

void CCustomMainButtonCtrlT::Draw(const DRAWITEMSTRUCT& item) {
  HDC dc = item.hDC;
  RECT rect = item.rcItem;
  bool disabled = (item.itemState & ODS_DISABLED) != 0;
  // Hover and a held press both count as active, but never on a disabled button.
  bool active = !disabled && (Hovering() || (item.itemState & ODS_SELECTED));
  COLORREF fill = disabled ? kFillDisabled : active ? kFillActive : kFill;
  COLORREF text = disabled || active ? kTextDimmed : RGB(255, 255, 255);

  // The background is painted first so the area outside the rounded shape takes the parent's
  // colour.
  HBRUSH back = ::CreateSolidBrush(BackgroundColor());
  ::FillRect(dc, &rect, back);
  ::DeleteObject(back);
  int corner = ScaleToDpi(6, WindowDpi(m_hWnd));
  FillRoundRect(dc, rect, corner, fill, fill);
  HGDIOBJ oldFont = ::SelectObject(dc, ControlFont(m_hWnd, font_));
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, text);
  std::wstring label = WindowText(m_hWnd);
  ::DrawTextW(dc, label.c_str(), -1, &rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  ::SelectObject(dc, oldFont);
  if (item.itemState & ODS_FOCUS) DrawDottedFrame(dc, rect, 3, 3, kFocusFrame);
}

bool CCustomButtonCtrlT::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  // The font it draws with, so that whoever measures its text measures what shows.
  if (message == WM_GETFONT && font_) {
    result = reinterpret_cast<LRESULT>(font_);
    return true;
  }
  return CHoverButtonBase::OnMessage(message, wParam, lParam, result);
}

void CCustomButtonCtrlT::Draw(const DRAWITEMSTRUCT& item) {
  HDC dc = item.hDC;
  RECT rect = item.rcItem;
  bool disabled = (item.itemState & ODS_DISABLED) != 0;
  // The pressed look is used whenever ODS_SELECTED is set; hover counts only when enabled, and a
  // disabled button keeps its normal look with the disabled text colour.
  const Look& look = (item.itemState & ODS_SELECTED) ? pressed_ : Hovering() && !disabled ? hover_ : normal_;
  HBRUSH back = ::CreateSolidBrush(BackgroundColor());
  ::FillRect(dc, &rect, back);
  ::DeleteObject(back);
  FillRoundRect(dc, rect, ScaleToDpi(corner_, WindowDpi(m_hWnd)), look.fill, look.frame);
  HGDIOBJ oldFont = ::SelectObject(dc, ControlFont(m_hWnd, font_));
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, disabled ? kTextDisabled : look.text);
  std::wstring label = WindowText(m_hWnd);
  ::DrawTextW(dc, label.c_str(), -1, &rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  ::SelectObject(dc, oldFont);
  if (item.itemState & ODS_FOCUS) DrawDottedFrame(dc, rect, 3, 1, look.text);
}

CCustomImageButtonCtrlT::CCustomImageButtonCtrlT(UINT normal, UINT normalHover, UINT toggled, UINT toggledHover)
    : CHoverButtonBase(40) {
  // The ids are stored in the order Draw indexes them: 2 is added when toggled and 1 when hovered.
  const UINT ids[4] = {normal, normalHover, toggled, toggledHover};
  for (int i = 0; i < 4; ++i) pictureIds_[i] = ids[i];
}

void CCustomImageButtonCtrlT::SetToggled(bool toggled) {
  toggled_ = toggled;
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, FALSE);
}

void CCustomImageButtonCtrlT::Draw(const DRAWITEMSTRUCT& item) {
  HBRUSH back = ::CreateSolidBrush(BackgroundColor());
  ::FillRect(item.hDC, &item.rcItem, back);
  ::DeleteObject(back);
  const CPngPicture& picture = SharedPicture(pictureIds_[(toggled_ ? 2 : 0) + (Hovering() ? 1 : 0)]);
  // The pictures are drawn at twice their design size: half of it per 96 DPI.
  int side = ScaleToDpi(picture.Width() / 2, WindowDpi(m_hWnd));
  RECT r = item.rcItem;
  // Centres the square, rounding down; for example, left 0, right 101 and side 40 give x = 30.
  int x = (r.left + r.right - side) / 2, y = (r.top + r.bottom - side) / 2;
  picture.Draw(item.hDC, RECT{x, y, x + side, y + side});
  if (item.itemState & ODS_FOCUS) DrawDottedFrame(item.hDC, r, 0, 1, CCustomImageCheckCtrlT::kFocusMark);
}

// ---- check boxes and drawn texts

bool CCustomImageCheckCtrlT::Attach(HWND control) {
  // The state is read from the system check box before subclassing, because afterwards BM_GETCHECK
  // would be answered from this control's own checked_.
  if (mode_ == Mode::kCheckBox) checked_ = ::SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
  if (!Subclass(control)) return false;
  // Only a button gets BS_OWNERDRAW; any other window keeps its style and is painted in WM_PAINT.
  if (IsButtonClass(control)) {
    LONG_PTR style = ::GetWindowLongPtrW(control, GWL_STYLE);
    ::SetWindowLongPtrW(control, GWL_STYLE, (style & ~static_cast<LONG_PTR>(BS_TYPEMASK)) | BS_OWNERDRAW);
  }
  ::InvalidateRect(control, nullptr, TRUE);
  return true;
}

void CCustomImageCheckCtrlT::SetChecked(bool checked) {
  checked_ = checked;
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, FALSE);
}

void CCustomImageCheckCtrlT::SetFocusMark(bool mark) {
  focusMark_ = mark;
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, FALSE);
}

// The added 10 is the gap between picture and text, which Paint subtracts again to get the
// picture's side.
int CCustomImageCheckCtrlT::TextIndent(int dpi) {
  // The picture: two thirds of its design size (half its pixels) at the window's scale.
  return ScaleToDpi(SharedPicture(IDP_CHECK_OFF).Width() / 2, dpi) * 2 / 3 + 10;
}

COLORREF CCustomImageCheckCtrlT::Background() const {
  return hasBackground_ ? background_ : ParentBackground(m_hWnd);
}

void CCustomImageCheckCtrlT::Clicked() {
  if (mode_ == Mode::kCheckBox) {
    // With toggledByParent_ the parent sets the state, for example through BM_SETCHECK while it
    // handles the click. Otherwise the state flips before the notification, so the parent reads
    // the new value.
    if (!toggledByParent_) SetChecked(!checked_);
    ::SendMessageW(::GetParent(m_hWnd), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(m_hWnd), BN_CLICKED),
                   reinterpret_cast<LPARAM>(m_hWnd));
    return;
  }
  switch (action_) {
    case ClickAction::kOpenLogFile: {
      std::wstring log = InstallLog::LogFilePath();
      if (!log.empty()) ::ShellExecuteW(m_hWnd, L"open", log.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
      break;
    }
    case ClickAction::kNotifyParent:
      ::SendMessageW(::GetParent(m_hWnd), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(m_hWnd), BN_CLICKED),
                     reinterpret_cast<LPARAM>(m_hWnd));
      break;
    case ClickAction::kNone:
      break;
  }
}

bool CCustomImageCheckCtrlT::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (message) {
    case kReflectedDrawItem: {
      auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      Paint(item->hDC);
      result = TRUE;
      return true;
    }
    case WM_PAINT: {
      if (mode_ == Mode::kCheckBox && CWindowSubclass::FromHandle(m_hWnd) == this && IsButtonClass(m_hWnd))
        return false;  // owner-draw: the button paints
      ScopedPaint paint(m_hWnd);
      Paint(paint.dc());
      return true;
    }
    case WM_PRINTCLIENT:
      // A button's own procedure prints through the owner-draw call above.
      if (mode_ == Mode::kCheckBox && IsButtonClass(m_hWnd)) return false;
      Paint(reinterpret_cast<HDC>(wParam));
      return true;
    case WM_ERASEBKGND:
      result = TRUE;
      return true;
    case WM_GETFONT:
      // The font it draws with, so that whoever measures its text measures what shows.
      if (!font_) return false;
      result = reinterpret_cast<LRESULT>(font_);
      return true;
    case BM_GETCHECK:
      if (mode_ != Mode::kCheckBox) return false;
      result = checked_ ? BST_CHECKED : BST_UNCHECKED;
      return true;
    case BM_SETCHECK:
      if (mode_ != Mode::kCheckBox) return false;
      // Any value other than BST_CHECKED, including BST_INDETERMINATE, unchecks.
      SetChecked(wParam == BST_CHECKED);
      return true;
    case BM_CLICK:
      // A disabled control (the hub's row) ignores clicks from every source.
      if (::IsWindowEnabled(m_hWnd)) Clicked();
      return true;
    // Focus, enabled state and text each change what Paint draws; returning false still lets the
    // default procedure handle them.
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
    case WM_SETTEXT:
      ::InvalidateRect(m_hWnd, nullptr, FALSE);
      return false;
    case WM_GETDLGCODE:
      // A check box takes Space only: Enter presses the dialog's default button, as it does
      // from a system check box. A drawn text with a click action is a link, which takes both.
      return WantsKeys(lParam, mode_ == Mode::kText, result);
    case WM_KEYDOWN:
      if (wParam == VK_SPACE || (wParam == VK_RETURN && mode_ == Mode::kText)) {
        if (::IsWindowEnabled(m_hWnd)) Clicked();
        return true;
      }
      return false;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      // Capture keeps the release coming here after the pointer leaves, and focus is taken only by
      // controls in the tab order.
      pressed_ = true;
      ::SetCapture(m_hWnd);
      if (::GetWindowLongPtrW(m_hWnd, GWL_STYLE) & WS_TABSTOP) ::SetFocus(m_hWnd);
      return true;
    case WM_LBUTTONUP: {
      // A release without a matching press on this control is swallowed.
      if (!pressed_) return true;
      pressed_ = false;
      ::ReleaseCapture();
      RECT client;
      ::GetClientRect(m_hWnd, &client);
      POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      // Releasing outside the client area cancels the click.
      if (::PtInRect(&client, at) && ::IsWindowEnabled(m_hWnd)) Clicked();
      return true;
    }
    case WM_MOUSEMOVE:
      // Only check boxes track hover; drawn texts never set hover_.
      if (mode_ == Mode::kCheckBox) StartHover(m_hWnd, tracking_, kHoverTimer, 40);
      return false;
    case WM_TIMER:
      if (wParam != kHoverTimer) return false;
      ::KillTimer(m_hWnd, kHoverTimer);
      if (tracking_) {
        hover_ = true;
        ::InvalidateRect(m_hWnd, nullptr, FALSE);
      }
      return true;
    case WM_MOUSELEAVE:
      tracking_ = false;
      ::KillTimer(m_hWnd, kHoverTimer);
      hover_ = false;
      ::InvalidateRect(m_hWnd, nullptr, FALSE);
      return false;
    case WM_SETCURSOR:
      // Only a drawn text that does something when clicked shows the hand cursor.
      if (mode_ == Mode::kText && action_ != ClickAction::kNone) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
        result = TRUE;
        return true;
      }
      return false;
  }
  return false;
}

void CCustomImageCheckCtrlT::Paint(HDC dc) {
  RECT client;
  ::GetClientRect(m_hWnd, &client);
  HBRUSH back = ::CreateSolidBrush(Background());
  ::FillRect(dc, &client, back);
  ::DeleteObject(back);
  bool enabled = ::IsWindowEnabled(m_hWnd) != FALSE;
  RECT textRect = client;
  if (mode_ == Mode::kCheckBox) {
    static const UINT kCheckPictures[4] = {IDP_CHECK_OFF, IDP_CHECK_OFF_HOVER, IDP_CHECK_ON, IDP_CHECK_ON_HOVER};
    // The hover picture is used only while enabled; index 3 is checked and hovered.
    const CPngPicture& picture = SharedPicture(kCheckPictures[(checked_ ? 2 : 0) + (hover_ && enabled ? 1 : 0)]);
    const int indent = TextIndent(WindowDpi(m_hWnd));
    // The side is the indent minus the text gap, which is two thirds of the picture's scaled size.
    const int side = indent - 10;
    int y = (client.top + client.bottom - side) / 2;
    picture.Draw(dc, RECT{client.left, y, client.left + side, y + side});
    textRect.left += indent;
  }
  COLORREF color;
  // Order of precedence: disabled colour, then a set colour, then black for check boxes and plain
  // texts, else the link colour.
  if (!enabled) {
    color = kTextDisabled;
  } else if (hasTextColor_) {
    color = textColor_;
  } else if (mode_ == Mode::kCheckBox || plain_) {
    color = RGB(0, 0, 0);
  } else {
    color = kLink;
  }
  HGDIOBJ oldFont = ::SelectObject(dc, ControlFont(m_hWnd, font_));
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, color);
  std::wstring text = WindowText(m_hWnd);
  // Check boxes always align left, while a drawn text uses align_; text that does not fit is cut
  // with an ellipsis on one line.
  UINT format = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS | (mode_ == Mode::kText ? align_ : DT_LEFT);
  ::DrawTextW(dc, text.c_str(), -1, &textRect, format);
  // focusMark_ shows the frame even without focus.
  bool showFocus = focusMark_ || ::GetFocus() == m_hWnd;
  if (showFocus) {
    // The frame fits the text rather than the control: measured without ellipsis, capped at the
    // box width, and widened one pixel on each side. For example, text 50 wide and 16 high,
    // centred in a 200×30 box, gives left 74, right 126, top 6 and bottom 24.
    RECT measured = textRect;
    ::DrawTextW(dc, text.c_str(), -1, &measured, DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
    int width = std::min(measured.right - measured.left, textRect.right - textRect.left);
    int height = measured.bottom - measured.top;
    RECT frame = textRect;
    frame.top = (textRect.top + textRect.bottom - height) / 2 - 1;
    frame.bottom = frame.top + height + 2;
    // Right alignment sets only the left edge here; the right edge is set to the box's edge below.
    if ((format & DT_RIGHT) == DT_RIGHT) {
      frame.left = textRect.right - width - 2;
    } else if ((format & DT_CENTER) == DT_CENTER) {
      frame.left = (textRect.left + textRect.right - width) / 2 - 1;
      frame.right = frame.left + width + 2;
    } else {
      frame.right = textRect.left + width + 2;
      // Clamped at 0 so that a text starting at the client edge keeps its frame inside.
      frame.left = textRect.left > 0 ? textRect.left - 1 : 0;
    }
    if ((format & DT_RIGHT) == DT_RIGHT) frame.right = textRect.right;
    DrawDottedFrame(dc, frame, 0, 1, kFocusMark);
  }
  ::SelectObject(dc, oldFont);
}

// ---- agreement viewer

bool CAgreementViewer::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (message != WM_GETDLGCODE) return false;
  // Clearing DLGC_HASSETSEL stops the dialog from selecting all the text when focus arrives.
  result = DefaultProc(message, wParam, lParam) & ~static_cast<LRESULT>(DLGC_HASSETSEL);
  return true;
}

// ---- progress bar

int CCustomProgressBarCtrlT::FilledWidth(int width, int position, int minimum, int maximum) {
  // Scales position to width in 64 bits. For example, width 200, position 30 and range 0..120 give
  // 6000 / 120 = 50. An empty range or width gives 0, and the result is clamped to 0..width.
  int range = maximum - minimum;
  if (range <= 0 || width <= 0) return 0;
  long long filled = static_cast<long long>(width) * position / range;
  return filled < 0 ? 0 : filled > width ? width : static_cast<int>(filled);
}

bool CCustomProgressBarCtrlT::OnMessage(UINT message, WPARAM, LPARAM, LRESULT& result) {
  if (message == WM_ERASEBKGND) {
    result = TRUE;
    return true;
  }
  // Painted entirely here, with the range and position read back from the control itself.
  if (message != WM_PAINT) return false;
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(m_hWnd, &ps);
  RECT client;
  ::GetClientRect(m_hWnd, &client);
  ::FillRect(dc, &client, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
  PBRANGE range = {};
  ::SendMessageW(m_hWnd, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
  int position = static_cast<int>(::SendMessageW(m_hWnd, PBM_GETPOS, 0, 0));
  RECT filled = client;
  filled.right = client.left + FilledWidth(client.right - client.left, position, range.iLow, range.iHigh);
  HBRUSH green = ::CreateSolidBrush(kFill);
  ::FillRect(dc, &filled, green);
  ::DeleteObject(green);
  HBRUSH frame = ::CreateSolidBrush(kFrame);
  ::FrameRect(dc, &client, frame);
  ::DeleteObject(frame);
  ::EndPaint(m_hWnd, &ps);
  result = 0;
  return true;
}

// ---- links

bool CHyperLink::Attach(HWND control) {
  if (!Subclass(control)) return false;
  // The link font is made for the DPI the window has at attach time.
  font_.reset(CreatePointFont(L"Segoe UI", 9, WindowDpi(control), false, true));
  ::InvalidateRect(control, nullptr, TRUE);
  return true;
}

// Finds where the last wrapped line of leading begins by measuring ever longer prefixes; the
// prefix at which the height grows marks the first character of a new line. That growth can come
// partway through a word that moved down whole, so it then backs up to the blank before that word.
// With wrapAnywhere it stops after a non-Latin character instead. Empty text gives 0.
size_t CHyperLink::LastLineStart(HDC dc, const std::wstring& leading, int width, bool wrapAnywhere) {
  int lastHeight = 0;
  size_t start = 0;
  for (size_t length = 1; length <= leading.size(); ++length) {
    RECT r{0, 0, width, 0};
    ::DrawTextW(dc, leading.c_str(), static_cast<int>(length), &r,
                DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | (wrapAnywhere ? DT_EDITCONTROL : 0));
    int height = r.bottom - r.top;
    if (height > lastHeight) {
      if (lastHeight != 0) start = length - 1;
      lastHeight = height;
    }
  }
  auto latin = [](wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); };
  size_t at = start;
  while (at > 0 && leading[at - 1] != L' ') {
    if (wrapAnywhere && !latin(leading[at - 1])) break;
    --at;
  }
  return at;
}

bool CHyperLink::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (message) {
    case WM_PAINT: {
      ScopedPaint paint(m_hWnd);
      Paint(paint.dc());
      return true;
    }
    case WM_PRINTCLIENT:
      Paint(reinterpret_cast<HDC>(wParam));
      return true;
    case WM_ERASEBKGND:
      result = TRUE;
      return true;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_SETTEXT:
      ::InvalidateRect(m_hWnd, nullptr, FALSE);
      return false;
    case WM_SETCURSOR:
      ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
      result = TRUE;
      return true;
    case WM_LBUTTONUP: {
      POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      // In tag mode only a release on the drawn link counts; a plain link reacts anywhere in the
      // control.
      if (!tagMode_ || ::PtInRect(&linkRect_, at)) Notify();
      return true;
    }
    case WM_GETDLGCODE:
      // Claims Space and Enter so either key reaches WM_KEYDOWN and activates the link.
      return WantsSpaceAndEnter(lParam, result);
    case WM_KEYDOWN:
      if (wParam == VK_SPACE || wParam == VK_RETURN) {
        Notify();
        return true;
      }
      return false;
  }
  return false;
}

void CHyperLink::Notify() {
  ::SendMessageW(::GetParent(m_hWnd), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(m_hWnd), BN_CLICKED),
                 reinterpret_cast<LPARAM>(m_hWnd));
}

void CHyperLink::Paint(HDC dc) {
  RECT client;
  ::GetClientRect(m_hWnd, &client);
  HBRUSH back = ::CreateSolidBrush(hasBackground_ ? background_ : ParentBackground(m_hWnd));
  ::FillRect(dc, &client, back);
  ::DeleteObject(back);
  std::wstring text = WindowText(m_hWnd);
  ::SetBkMode(dc, TRANSPARENT);
  HGDIOBJ oldFont = ::SelectObject(dc, font_.get());
  // Plain mode: the whole text is one single-line link, measured, clipped at the client's right
  // edge and recorded in linkRect_ for hit tests.
  if (!tagMode_) {
    ::SetTextColor(dc, kLink);
    RECT r = client;
    ::DrawTextW(dc, text.c_str(), -1, &r, DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
    r.right = std::min(r.right, client.right);
    ::DrawTextW(dc, text.c_str(), -1, &r, DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    linkRect_ = r;
    if (::GetFocus() == m_hWnd) DrawDottedFrame(dc, r, 0, 1, CCustomImageCheckCtrlT::kFocusMark);
    ::SelectObject(dc, oldFont);
    return;
  }
  // Tag mode: text before <a> is ordinary and the part inside the tags is the link, while text
  // after </a> is dropped. Without a proper pair the link is empty, and without <a> all of the
  // text is leading.
  size_t open = text.find(L"<a>"), close = text.find(L"</a>");
  std::wstring leading = open == std::wstring::npos ? text : text.substr(0, open);
  std::wstring link = open == std::wstring::npos || close == std::wstring::npos || close < open
                          ? L""
                          : text.substr(open + 3, close - open - 3);
  // The leading text is drawn in the control's normal font, the link in the underlined one.
  HFONT plain = reinterpret_cast<HFONT>(::SendMessageW(m_hWnd, WM_GETFONT, 0, 0));
  if (plain) ::SelectObject(dc, plain);
  int width = client.right - client.left;
  std::wstring tail;
  int headHeight = 0;
  ::SetTextColor(dc, textColor_);
  if (wrapAnywhere_) {
    // Laid out here: the system's wrapping breaks such text only at blanks, or anywhere.
    std::vector<std::wstring> lines = BreakLinesAnywhere(leading, width, [dc](const std::wstring& text) {
      SIZE size{};
      ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
      return static_cast<int>(size.cx);
    });
    // The last line is held back and drawn with the link after it; the earlier lines go out one
    // text height apart.
    if (!lines.empty()) {
      tail = lines.back();
      lines.pop_back();
    }
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    for (const std::wstring& line : lines) {
      ::TextOutW(dc, client.left, client.top + headHeight, line.c_str(), static_cast<int>(line.size()));
      headHeight += metrics.tmHeight;
    }
  } else {
    const UINT wrap = DT_WORDBREAK | DT_NOPREFIX;
    // head holds every full line and is drawn wrapped; tail is the last line, which the link
    // continues.
    size_t lastStart = LastLineStart(dc, leading, width, false);
    std::wstring head = leading.substr(0, lastStart);
    tail = leading.substr(lastStart);
    RECT headRect = client;
    if (!head.empty()) {
      ::DrawTextW(dc, head.c_str(), -1, &headRect, wrap | DT_CALCRECT);
      headHeight = headRect.bottom - headRect.top;
      // The measured rectangle can be narrower, so the drawing uses the full client width and
      // wraps the same way.
      headRect.right = client.right;
      ::DrawTextW(dc, head.c_str(), -1, &headRect, wrap);
    }
  }
  SIZE tailSize{};
  ::GetTextExtentPoint32W(dc, tail.c_str(), static_cast<int>(tail.size()), &tailSize);
  TEXTMETRICW plainMetrics{}, linkMetrics{};
  ::GetTextMetricsW(dc, &plainMetrics);
  ::SetTextColor(dc, textColor_);
  ::TextOutW(dc, client.left, client.top + headHeight, tail.c_str(), static_cast<int>(tail.size()));
  ::SelectObject(dc, font_.get());
  ::GetTextMetricsW(dc, &linkMetrics);
  SIZE linkSize{};
  ::GetTextExtentPoint32W(dc, link.c_str(), static_cast<int>(link.size()), &linkSize);
  // The link's font is another: it stands on the same baseline as the text before it.
  int x = client.left + tailSize.cx, y = client.top + headHeight + plainMetrics.tmAscent - linkMetrics.tmAscent;
  // The link moves below only when the last line has text; an empty tail keeps a too-long link at
  // the left edge.
  if (x + linkSize.cx > client.right && tailSize.cx > 0) {
    // No room after the last line: the link starts a line of its own.
    x = client.left;
    y += tailSize.cy;
  }
  ::SetTextColor(dc, kLink);
  ::TextOutW(dc, x, y, link.c_str(), static_cast<int>(link.size()));
  // linkRect_ is what WM_LBUTTONUP tests clicks against in tag mode.
  linkRect_ = RECT{x, y, x + linkSize.cx, y + linkSize.cy};
  if (::GetFocus() == m_hWnd) DrawDottedFrame(dc, linkRect_, 0, 1, CCustomImageCheckCtrlT::kFocusMark);
  ::SelectObject(dc, oldFont);
}
