/*
 * Shows the product improvement program's information dialog and opens the privacy page for the
 * current UI language. OnInit sets the fonts, the header picture and the button texts, and widens
 * the privacy button to fit its text. Paint draws the header and title, then measures the five
 * paragraphs before spreading them over the room above the separator. OnDialogMessage sends
 * initialisation, painting and the privacy button's click to these methods.
 */
#include "ui/LearnMoreDlg.h"

#include <shellapi.h>

#include <algorithm>

#include "ui/Drawing.h"
#include "ui/LocaleNames.h"
#include "common/StringTable.h"

namespace {

const wchar_t kMakerSite[] = L"https://www.tavo.example";
constexpr COLORREF kSeparator = RGB(222, 222, 222);

void DrawParagraph(HDC dc, UINT id, RECT box) {
  std::wstring text = LoadUiString(id);
  ::DrawTextW(dc, text.c_str(), -1, &box, DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL);
}

}  // namespace

std::wstring PrivacyPageUrl(const std::wstring& localeName) {
  // Keeps the locale name up to its first hyphen: "zh-TW" gives "zh". A name without a hyphen is
  // used whole, and an id the table lacks gives an empty name and so an empty vlang value.
  return std::wstring(kMakerSite) + L"/enu/corp-legal/privacy.php?vlang=" + localeName.substr(0, localeName.find(L'-'));
}

void CLearnMoreDlg::OnInit() {
  ::SetWindowTextW(m_hWnd, L"Tavo Installer");
  int dpi = WindowDpi(m_hWnd);
  titleFont_.reset(CreateDialogFontAt(m_hWnd, 12));
  textFont_.reset(CreateDialogFontAt(m_hWnd, 8));
  header_ = std::make_unique<CPngPicture>(IDP_HEADER);
  SetItemText(IDOK, LoadUiString(257).c_str());
  SetItemText(IDC_PRIVACY_BUTTON, LoadUiString(1047).c_str());
  if (buttonFont_) {
    m_okButton.SetFont(buttonFont_);
    privacyButton_.SetFont(buttonFont_);
  }
  privacyButton_.Attach(Item(IDC_PRIVACY_BUTTON));

  // The privacy button grows to fit its text in every language.
  HWND privacy = Item(IDC_PRIVACY_BUTTON);
  RECT r{};
  ::GetWindowRect(privacy, &r);
  // Text extent plus 24 pixels of padding, scaled to the window's DPI. The button only ever grows,
  // and SWP_NOMOVE keeps its left edge, so it widens to the right.
  int wanted = ControlTextExtent(privacy).cx + ScaleToDpi(24, dpi);
  if (wanted > r.right - r.left)
    ::SetWindowPos(privacy, nullptr, 0, 0, wanted, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
}

void CLearnMoreDlg::Paint(HDC dc) {
  RECT client;
  ::GetClientRect(m_hWnd, &client);
  int width = client.right, height = client.bottom;
  // The header takes the top fifth of the client area, and the title is centred vertically inside
  // it.
  RECT header{0, 0, width, height / 5};
  header_->Draw(dc, header);
  ::SetBkMode(dc, TRANSPARENT);
  HGDIOBJ old = ::SelectObject(dc, titleFont_.get());
  ::SetTextColor(dc, RGB(255, 255, 255));
  int margin = ScaleToDpi(15, WindowDpi(m_hWnd));
  RECT title{margin, 0, width - margin, header.bottom};
  std::wstring titleText = LoadUiString(1048);
  ::DrawTextW(dc, titleText.c_str(), -1, &title, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);

  ::SelectObject(dc, textFont_.get());
  ::SetTextColor(dc, RGB(0, 0, 0));
  // The paragraphs flow from 10 pixels under the header, evenly spaced in the room above the
  // separator, so that no language's longer texts run into each other or into the buttons.
  int dpi = WindowDpi(m_hWnd);
  int left = margin, right = width - margin;
  int top = header.bottom + ScaleToDpi(10, dpi);
  // Ends 6 scaled pixels above the separator, which sits at 85 percent of the height.
  int bottom = height * 85 / 100 - ScaleToDpi(6, dpi);
  static const UINT kParagraphs[] = {1045, 1042, 1044, 1043, 1046};
  int heights[5] = {};
  int total = 0;
  // The first pass only measures: DT_CALCRECT fills in each paragraph's wrapped height for the
  // box's width without drawing.
  for (int i = 0; i < 5; ++i) {
    std::wstring text = LoadUiString(kParagraphs[i]);
    RECT box{left, 0, right, 0};
    ::DrawTextW(dc, text.c_str(), -1, &box, DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL | DT_CALCRECT);
    heights[i] = box.bottom - box.top;
    total += heights[i];
  }
  // Four gaps sit between the five paragraphs, so the spare room is split by 4 and capped at 18
  // scaled pixels. For example, 300 pixels of room and 240 of text give 15. When the text
  // overflows, the share is negative and max holds the gap at 2.
  int gap = std::max(2, std::min(ScaleToDpi(18, dpi), (bottom - top - total) / 4));
  int y = top;
  for (int i = 0; i < 5; ++i) {
    // Drawn with the flags used when measuring, so each box fits the wrapped text exactly.
    DrawParagraph(dc, kParagraphs[i], RECT{left, y, right, y + heights[i]});
    y += heights[i] + gap;
  }
  ::SelectObject(dc, old);

  DrawSeparator(dc, 10, width - 10, height * 85 / 100, kSeparator);
}

bool CLearnMoreDlg::OnDialogMessage(UINT message, WPARAM wParam, LPARAM, LRESULT&) {
  switch (message) {
    case WM_INITDIALOG:
      OnInit();
      return true;
    case WM_PAINT: {
      ScopedPaint paint(m_hWnd);
      Paint(paint.dc());
      return true;
    }
    case WM_COMMAND:
      // The URL is built when the button is clicked, from the UI language current at that moment.
      // Other commands return false and are left unhandled here.
      if (LOWORD(wParam) == IDC_PRIVACY_BUTTON) {
        ::ShellExecuteW(m_hWnd, L"open", PrivacyPageUrl(LocaleNameOf(UiLanguage())).c_str(), nullptr, nullptr,
                        SW_SHOWNORMAL);
        return true;
      }
      return false;
  }
  return false;
}
