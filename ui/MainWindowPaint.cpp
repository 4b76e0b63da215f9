// The main window's own painting: its background, the header band with the brand mark, the
// separator above the options area, the static texts' colours, and the first frame drawn in
// one pass.
#include "ui/MainDlg.h"

#include <windows.h>

#include "common/StringUtil.h"
#include "resources/resource.h"
#include "ui/Drawing.h"
#include "ui/MainWindowParts.h"

using namespace main_window;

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
