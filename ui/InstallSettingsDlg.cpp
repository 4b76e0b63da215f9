/*
 * Runs the install settings popup: a header picture with a title, the Full and Custom radios, and
 * a child dialog holding one owner-drawn check row per product. OnInit sets the child over a
 * hidden frame control and fills it from SelectableProducts and the names UntickedProducts
 * returns. It then checks the radio that matches the rows. The child forwards row clicks to this
 * dialog, which keeps the radios in step with the ticks. OK hands the custom flag and the unticked
 * names to RecordProductChoice and closes the dialog.
 */
#include "ui/InstallSettingsDlg.h"

#include <algorithm>

#include "common/ProblemTags.h"
#include "common/StringTable.h"
#include "resources/ProductCatalog.h"
#include "ui/Drawing.h"
#include "ui/ScreenLayout.h"

namespace {

constexpr COLORREF kListBackground = RGB(250, 250, 250);
constexpr COLORREF kSeparator = RGB(222, 222, 222);
const wchar_t kHubRow[] = L"* Tavo Hub";

bool Contains(const std::vector<std::wstring>& list, const std::wstring& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace

// A step counts only if it installs an item, is not a prerequisite and has update type "setup".
// Empty names, repeated names and the hub's name are skipped; AddRows adds the hub's row itself.
std::vector<std::wstring> SelectableProducts(const StepList& steps) {
  std::vector<std::wstring> products;
  for (const InstallStep& step : steps) {
    const InstallData& item = step.install_data;
    if (step.type != StepType::InstallItem || item.isPrerequisite || item.UpdateType != L"setup") continue;
    if (item.DisplayName.empty() || item.DisplayName == kHubName || Contains(products, item.DisplayName)) continue;
    products.push_back(item.DisplayName);
  }
  return products;
}

// ---- the product list

void CSubSettingsDlg::AddRows(const std::vector<std::wstring>& products, const std::vector<std::wstring>& excluded) {
  // The font is owned by font_ because the rows keep only its handle.
  int dpi = WindowDpi(m_hWnd);
  // A 13-pixel font at 96 DPI: the rows are 13/96 inch high, and the check picture beside the
  // text (16 pixels at 96 DPI) sets the row's height.
  font_.reset(::CreateFontW(-::MulDiv(13, dpi, 96), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                            OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Segoe UI"));
  // Gaps of 15/96 inch, 8/96 from the left and 200/96 wide.
  int rowHeight = std::max(::MulDiv(13, dpi, 96), ::MulDiv(18, dpi, 96));
  int gap = ::MulDiv(15, dpi, 96);
  int left = ::MulDiv(8, dpi, 96);
  int width = ::MulDiv(200, dpi, 96);
  // The hub is row 0, so row i has control id kFirstRowId + i, and names_ and rows_ line up by
  // index.
  std::vector<std::wstring> names{kHubRow};
  names.insert(names.end(), products.begin(), products.end());
  // The rows' texts, not the rows' full width, decide whether the list has anything to scroll;
  // a name longer than the row widens every row, and the list scrolls to show it whole.
  int widestText = 0;
  // Texts are measured in the rows' own font, each with the check control's text indent added.
  HDC dc = ::GetDC(m_hWnd);
  HGDIOBJ oldFont = ::SelectObject(dc, font_.get());
  for (const std::wstring& name : names) {
    SIZE extent{};
    ::GetTextExtentPoint32W(dc, name.c_str(), static_cast<int>(name.size()), &extent);
    widestText = std::max(widestText, CCustomImageCheckCtrlT::TextIndent(dpi) + static_cast<int>(extent.cx));
  }
  ::SelectObject(dc, oldFont);
  ::ReleaseDC(m_hWnd, dc);
  // E.g. at 96 DPI the rows are at least 200 wide; a widest text of 230 makes them 234.
  width = std::max(width, widestText + ::MulDiv(4, dpi, 96));
  // Rows start half a gap down and are half a gap apart. At 96 DPI, rowHeight 18 and gap/2 = 7 put
  // three rows at y 7, 32 and 57, leaving y = 82 as the content height.
  int y = gap / 2;
  for (size_t i = 0; i < names.size(); ++i) {
    // Only the first row has WS_GROUP, which starts the rows' group. The menu argument carries the
    // row's control id.
    HWND row = ::CreateWindowExW(0, L"Button", names[i].c_str(),
                                 WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW | (i == 0 ? WS_GROUP : 0), left, y,
                                 width, rowHeight, m_hWnd,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstRowId + i)),
                                 ::GetModuleHandleW(nullptr), nullptr);
    auto control = std::make_unique<CCustomImageCheckCtrlT>();
    control->SetFont(font_.get());
    control->SetBackgroundColor(kListBackground);
    control->Attach(row);
    // The hub is ticked whatever `excluded` holds; any other row is ticked unless its name is
    // listed there.
    control->SetChecked(i == 0 || !Contains(excluded, names[i]));
    // Disabled so it cannot be unticked; OnOk skips row 0 in any case.
    if (i == 0) ::EnableWindow(row, FALSE);
    rows_.push_back(std::move(control));
    y += rowHeight + gap / 2;
  }
  names_ = names;
  // Both extents must be set before UpdateScrollBars, which sizes the bars from them.
  contentWidth_ = left + widestText;
  contentHeight_ = y;
  UpdateScrollBars();
  // The list is the last thing the screen builds from this run's failures: they are reported
  // with the run's outcome, not again.
  ProblemTags::Clear();
}

void CSubSettingsDlg::UpdateScrollBars() {
  // The view without bars, then the bars its content needs.
  RECT client;
  ::GetClientRect(m_hWnd, &client);
  // Adds back the bars shown now, so the view size, and the choice made from it, does not depend
  // on the previous state.
  const LONG_PTR style = ::GetWindowLongPtrW(m_hWnd, GWL_STYLE);
  const int barWidth = ::GetSystemMetrics(SM_CXVSCROLL), barHeight = ::GetSystemMetrics(SM_CYHSCROLL);
  const int viewWidth = client.right + ((style & WS_VSCROLL) ? barWidth : 0);
  const int viewHeight = client.bottom + ((style & WS_HSCROLL) ? barHeight : 0);
  const ScrollBarsNeeded bars =
      ChooseScrollBars(contentWidth_, contentHeight_, viewWidth, viewHeight, barWidth, barHeight);
  client.right = viewWidth - (bars.vertical ? barWidth : 0);
  client.bottom = viewHeight - (bars.horizontal ? barHeight : 0);
  SCROLLINFO info = {sizeof(info), SIF_RANGE | SIF_PAGE | SIF_POS};
  // The range is how far the content overflows the view left beside the chosen bars. E.g. 300
  // pixels of content in a 220-pixel view give a range of 80 and a page of 16; ranges below 5 use
  // themselves as the page.
  int rangeY = bars.vertical ? std::max(0, contentHeight_ - static_cast<int>(client.bottom)) : 0;
  info.nMin = 0;
  info.nMax = rangeY;
  info.nPage = rangeY < 5 ? static_cast<UINT>(rangeY) : static_cast<UINT>(rangeY / 5);
  info.nPos = scrollY_;
  ::SetScrollInfo(m_hWnd, SB_VERT, &info, TRUE);
  ::ShowScrollBar(m_hWnd, SB_VERT, rangeY > 0);
  int rangeX = bars.horizontal ? std::max(0, contentWidth_ - static_cast<int>(client.right)) : 0;
  info.nMax = rangeX;
  info.nPage = rangeX < 5 ? static_cast<UINT>(rangeX) : static_cast<UINT>(rangeX / 5);
  info.nPos = scrollX_;
  ::SetScrollInfo(m_hWnd, SB_HORZ, &info, TRUE);
  ::ShowScrollBar(m_hWnd, SB_HORZ, rangeX > 0);
}

// Clamps to 0..nMax-(nPage-1), e.g. nMax 80 and nPage 16 give at most 65. The rows then move by
// old minus new position, so scrolling down 10 moves them up 10 pixels.
void CSubSettingsDlg::Scroll(int bar, int newPosition) {
  SCROLLINFO info = {sizeof(info), SIF_ALL};
  ::GetScrollInfo(m_hWnd, bar, &info);
  int limit = std::max(0, info.nMax - std::max(0, static_cast<int>(info.nPage) - 1));
  newPosition = std::max(0, std::min(newPosition, std::max(limit, 0)));
  // A reference, so the stored offset of the bar being scrolled is the one updated.
  int& position = bar == SB_VERT ? scrollY_ : scrollX_;
  int delta = position - newPosition;
  // An unchanged position neither scrolls nor invalidates anything.
  if (delta == 0) return;
  position = newPosition;
  ::SetScrollPos(m_hWnd, bar, position, TRUE);
  if (bar == SB_VERT) {
    ::ScrollWindowEx(m_hWnd, 0, delta, nullptr, nullptr, nullptr, nullptr, SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
  } else {
    ::ScrollWindowEx(m_hWnd, delta, 0, nullptr, nullptr, nullptr, nullptr, SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
  }
}

bool CSubSettingsDlg::OnMessage(UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
  switch (message) {
    // Reporting FALSE means the system sets no default focus in the child.
    case WM_INITDIALOG:
      result = FALSE;
      return true;
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
      // One brush, made on first use and deleted on WM_DESTROY, paints the child and its static
      // controls in the rows' background colour.
      if (!background_) background_ = ::CreateSolidBrush(kListBackground);
      result = reinterpret_cast<LRESULT>(background_);
      return true;
    case WM_VSCROLL:
    case WM_HSCROLL: {
      int bar = message == WM_VSCROLL ? SB_VERT : SB_HORZ;
      SCROLLINFO info = {sizeof(info), SIF_ALL};
      ::GetScrollInfo(m_hWnd, bar, &info);
      int position = info.nPos;
      // Lines move 10 pixels and pages move one page; dragging uses the track position. Other
      // codes leave the position as it is, so Scroll returns without doing anything.
      switch (LOWORD(wParam)) {
        case SB_LINEUP: position -= 10; break;
        case SB_LINEDOWN: position += 10; break;
        case SB_PAGEUP: position -= static_cast<int>(info.nPage); break;
        case SB_PAGEDOWN: position += static_cast<int>(info.nPage); break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: position = info.nTrackPos; break;
        case SB_TOP: position = 0; break;
        // nMax may lie past the last valid offset; Scroll clamps it.
        case SB_BOTTOM: position = info.nMax; break;
      }
      Scroll(bar, position);
      return true;
    }
    case WM_MOUSEWHEEL:
      // The wheel delta is used directly as pixels: one upward notch of 120 scrolls 120 pixels
      // toward the top.
      Scroll(SB_VERT, scrollY_ - GET_WHEEL_DELTA_WPARAM(wParam));
      return true;
    case WM_COMMAND:
      // Row clicks belong to the settings dialog.
      ::SendMessageW(::GetParent(m_hWnd), WM_COMMAND, wParam, 0);
      return true;
    case WM_DESTROY:
      // Returns false so the base still handles WM_DESTROY.
      if (background_) ::DeleteObject(background_);
      background_ = nullptr;
      return false;
  }
  return false;
}

// ---- the settings dialog

void CInstallSettingsDlg::OnInit() {
  ::SetWindowTextW(m_hWnd, L"Tavo Installer");
  // The controls keep only the font handles, so the fonts live in members for the dialog's
  // lifetime.
  int dpi = WindowDpi(m_hWnd);
  headerFont_.reset(CreatePointFont(L"Segoe UI", 14, dpi));
  textFont_.reset(CreatePointFont(L"Segoe UI", 9, dpi));
  header_ = std::make_unique<CPngPicture>(IDP_HEADER);
  SetItemText(IDOK, LoadUiString(257).c_str());
  SetItemText(IDC_SETTINGS_FULL, LoadUiString(364).c_str());
  SetItemText(IDC_SETTINGS_FULL_TEXT, LoadUiString(366).c_str());
  SetItemText(IDC_SETTINGS_CUSTOM, LoadUiString(365).c_str());
  SetItemText(IDC_SETTINGS_CUSTOM_TEXT, LoadUiString(367).c_str());
  SetItemText(IDC_SETTINGS_HUB_TEXT, LoadUiString(369).c_str());
  for (int id : {IDC_SETTINGS_FULL_TEXT, IDC_SETTINGS_CUSTOM_TEXT, IDC_SETTINGS_HUB_TEXT, IDC_SETTINGS_FULL,
                 IDC_SETTINGS_CUSTOM})
    ::SendMessageW(Item(id), WM_SETFONT, reinterpret_cast<WPARAM>(textFont_.get()), FALSE);
  // The hub's note is the lowest text; in the longest languages it needs a few pixels more.
  FitTextHeight(IDC_SETTINGS_HUB_TEXT);

  // The list takes the frame's rectangle in dialog coordinates and the frame is hidden. Inserting
  // the list after the custom text in z-order also puts it there in tab order.
  HWND frame = Item(IDC_SETTINGS_LIST_FRAME);
  RECT area{};
  ::GetWindowRect(frame, &area);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&area), 2);
  ::ShowWindow(frame, SW_HIDE);
  // If the child cannot be created there are no rows, so allTicked stays true and Full is checked.
  if (list_.Create(m_hWnd)) {
    ::SetWindowPos(list_.m_hWnd, Item(IDC_SETTINGS_CUSTOM_TEXT), area.left, area.top, area.right - area.left,
                   area.bottom - area.top, SWP_NOACTIVATE);
    list_.AddRows(SelectableProducts(steps_), UntickedProducts());
  }
  // All rows ticked, the always-ticked hub included, selects Full; any unticked row selects
  // Custom.
  bool allTicked = true;
  for (size_t i = 0; i < list_.RowCount(); ++i) allTicked = allTicked && list_.RowChecked(i);
  SetChecked(allTicked ? IDC_SETTINGS_FULL : IDC_SETTINGS_CUSTOM, true);
}

void CInstallSettingsDlg::OnFullChosen() {
  // The explanation texts between the radios split their group for the automatic unticking.
  ::CheckRadioButton(m_hWnd, IDC_SETTINGS_FULL, IDC_SETTINGS_CUSTOM, IDC_SETTINGS_FULL);
  // Ticks every row, including the hub, which is already ticked.
  for (size_t i = 0; i < list_.RowCount(); ++i) list_.SetRowChecked(i, true);
}

void CInstallSettingsDlg::OnRowClicked() {
  // Both radios are set explicitly, for the grouping reason given in OnFullChosen.
  bool allTicked = true;
  for (size_t i = 0; i < list_.RowCount(); ++i) allTicked = allTicked && list_.RowChecked(i);
  if (!allTicked) {
    SetChecked(IDC_SETTINGS_CUSTOM, true);
    SetChecked(IDC_SETTINGS_FULL, false);
  } else {
    SetChecked(IDC_SETTINGS_FULL, true);
    SetChecked(IDC_SETTINGS_CUSTOM, false);
  }
}

void CInstallSettingsDlg::OnOk() {
  // The mode comes from the radio, and the unticked names from the rows after row 0.
  custom_ = IsChecked(IDC_SETTINGS_CUSTOM);
  std::vector<std::wstring> unticked;
  // Row 0 is the hub, which is always installed.
  for (size_t i = 1; i < list_.RowCount(); ++i)
    if (!list_.RowChecked(i)) unticked.push_back(list_.RowName(i));
  RecordProductChoice(steps_, custom_, std::move(unticked));
  EndDialog(IDOK);
}

void CInstallSettingsDlg::Paint(HDC dc) {
  RECT client;
  ::GetClientRect(m_hWnd, &client);
  // The header takes the top fifth of the client area, e.g. 80 pixels of a 400-pixel height. The
  // title is drawn over it in white on one line, 15/96 inch from the left, and shortened with an
  // ellipsis if it is too long.
  RECT header{0, 0, client.right, client.bottom / 5};
  header_->Draw(dc, header);
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, RGB(255, 255, 255));
  HGDIOBJ old = ::SelectObject(dc, headerFont_.get());
  RECT title = header;
  title.left += ::MulDiv(15, WindowDpi(m_hWnd), 96);
  std::wstring text = LoadUiString(362);
  ::DrawTextW(dc, text.c_str(), -1, &title, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
  ::SelectObject(dc, old);
  // The separator is drawn at 85 % of the height, e.g. y = 340 in a 400-pixel client area.
  DrawSeparator(dc, 0, client.right, client.bottom * 85 / 100, kSeparator);
}

bool CInstallSettingsDlg::OnDialogMessage(UINT message, WPARAM wParam, LPARAM, LRESULT&) {
  switch (message) {
    case WM_INITDIALOG:
      OnInit();
      return true;
    case WM_PAINT: {
      // ScopedPaint calls EndPaint when it leaves this block, after Paint returns.
      ScopedPaint paint(m_hWnd);
      Paint(paint.dc());
      return true;
    }
    case WM_COMMAND: {
      int id = LOWORD(wParam);
      // A radio's click acts only if it left that radio checked.
      if (id == IDC_SETTINGS_FULL && IsChecked(IDC_SETTINGS_FULL)) {
        OnFullChosen();
        return true;
      }
      // Custom changes no ticks; it only clears Full.
      if (id == IDC_SETTINGS_CUSTOM && IsChecked(IDC_SETTINGS_CUSTOM)) {
        ::CheckRadioButton(m_hWnd, IDC_SETTINGS_FULL, IDC_SETTINGS_CUSTOM, IDC_SETTINGS_CUSTOM);
        return true;
      }
      // Accepts ids from kFirstRowId up to, but not including, kFirstRowId + RowCount.
      if (id >= CSubSettingsDlg::kFirstRowId && id < CSubSettingsDlg::kFirstRowId + static_cast<int>(list_.RowCount())) {
        OnRowClicked();
        return true;
      }
      if (id == IDOK) {
        OnOk();
        return true;
      }
      // Other commands, such as Cancel, go to the base.
      return false;
    }
  }
  return false;
}
