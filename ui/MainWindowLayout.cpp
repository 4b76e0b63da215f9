// The main window's size and positions: the variant for the screen it opens on, the options
// area opened and closed, the check boxes fitted to their texts, the free-space line.
#include "ui/MainDlg.h"

#include <windows.h>

#include "common/StringUtil.h"
#include "engine/InstallPreflight.h"
#include "common/InstallLog.h"
#include "resources/resource.h"
#include "ui/MainWindowParts.h"
#include "ui/ScreenLayout.h"

using namespace main_window;

// Reads the monitor the window is on (or the primary one if it is on none) and lets
// ChooseScreenLayout pick the variant from the monitor's full pixel size and the window's DPI. It
// must run before any DialogUnitsToPixelsY call, because that call reads the m_zoomPercent set
// here.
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
  // Only a zoom above 100 rebuilds the dialog at a larger font. Otherwise the template's size
  // stands and no recentring is needed.
  if (m_zoomPercent > 100) {
    m_dialogFont.reset(ZoomDialog(m_hWnd, m_zoomPercent));
    // The grown window stays centred on its screen.
    RECT window{};
    ::GetWindowRect(m_hWnd, &window);
    // The work area leaves out the taskbar, so the centred window is not partly hidden under it,
    // even though the variant was chosen from the full monitor size.
    const RECT& work = monitor.rcWork;
    ::SetWindowPos(m_hWnd, nullptr, work.left + (work.right - work.left - (window.right - window.left)) / 2,
                   work.top + (work.bottom - work.top - (window.bottom - window.top)) / 2, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // The sizes are read after any zoom, so both heights are the real pixel heights of the window as
  // it now is.
  RECT window{}, client{};
  ::GetWindowRect(m_hWnd, &window);
  ::GetClientRect(m_hWnd, &client);
  m_expandedHeight = window.bottom - window.top;
  // Removes the part of the client area below the screens' band. For example, a 700 px window
  // whose client bottom is 660 px, with the band 500 px tall, gives 700 - (660 - 500) = 540 px
  // collapsed.
  m_collapsedHeight = m_expandedHeight - (client.bottom - DialogUnitsToPixelsY(kScreensHeightDlu));
  m_optionsExpanded = true;  // as the template made it; ResetToWelcome decides
}

// MapDialogRect turns dialog units into pixels with the dialog's base units. MulDiv then scales
// the result by the zoom percent and rounds it, so 400 px at zoom 125 becomes 500 px.
int CMainDlg::DialogUnitsToPixelsY(int dialogUnits) {
  RECT r{0, 0, 0, dialogUnits};
  ::MapDialogRect(m_hWnd, &r);
  return ::MulDiv(r.bottom, m_zoomPercent, 100);
}

// Resizes each box to its text plus room for the box glyph. The right edge that the improvement
// box returns becomes the left edge of the learn-more link. Every measurement uses one shared
// device context, which is released at the end.
void CMainDlg::LayOut() {
  // The accept box and the check boxes of the options area are as wide as their texts need, so
  // that the link after the improvement box follows it in every language.
  HDC dc = ::GetDC(m_hWnd);
  // The context's own font is kept so that it can be selected back before ReleaseDC, whatever
  // fonts the measuring selected in the meantime.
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
    // The 28 px, scaled from 96 DPI, cover the check glyph and its gap before the text.
    int width = textWidth(id) + ScaleToDpi(28, dpi);
    // A text too long for the space is cut so that the box ends exactly at maxRight. The returned
    // value is the box's new right edge in client coordinates.
    if (r.left + width > maxRight) width = maxRight - r.left;
    ::SetWindowPos(Item(id), nullptr, 0, 0, width, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return r.left + width;
  };
  RECT mainButton{};
  ::GetWindowRect(Item(IDC_MAIN_BUTTON), &mainButton);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&mainButton), 2);
  fit(IDC_ACCEPT_EULA, mainButton.left - ScaleToDpi(8, dpi));
  // The improvement box may reach at most three quarters of the client width. On an 800 px client
  // it ends by x = 600, so the link after it still fits.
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

// When the state does not change, only the free-space line is refreshed. Otherwise the window is
// resized in place to one of the two heights recorded by LayOutForScreen, and the control groups
// are shown or hidden to match.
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
  // The settings and offer groups are touched only when the run has them. Without them they keep
  // whatever visibility they had, and collapsing does not hide them.
  if (m_selectableProducts)
    for (int id : kSettingsControls) ShowItem(id, expanded);
  if (m_partnerOffer)
    for (int id : kOfferControls) ShowItem(id, expanded);
  // The free-space line is read again only when the area becomes visible, because the folder or
  // the drive may have changed while it was closed.
  if (expanded) UpdateFreeSpace();
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

// Queries the drive of the install folder and sets m_lowSpace. StaticColors reads that flag to
// paint the line red or grey.
void CMainDlg::UpdateFreeSpace() {
  DriveSpace space;
  QueryDriveSpace(m_session.InstallFolder(), space);
  // The low-space test uses the same whole-GiB figure the line shows, so the colour always agrees
  // with the number.
  m_lowSpace = WholeGiB(space.freeBytes) < kMinimumFreeGiB;
  std::wstring text = UiString(361);
  ReplaceAll(text, L"[FREESPACE]", std::to_wstring(WholeGiB(space.freeBytes)));
  ReplaceAll(text, L"[TOTALSPACE]", std::to_wstring(WholeGiB(space.totalBytes)));
  // The text is set only when it differs. The invalidation below still repaints the line, so a
  // change in m_lowSpace recolours it even when the words stay the same.
  if (ItemText(IDC_FREE_SPACE) != text) SetItemText(IDC_FREE_SPACE, text.c_str());
  ::InvalidateRect(Item(IDC_FREE_SPACE), nullptr, TRUE);
}
