// The main window's controls: attached to their drawn looks, made later when the first frame
// does not need them, named in the current language; the agreement viewer; the language list;
// the partner offer and the install folder shown in the options area.
#include "ui/MainDlg.h"

#include <windows.h>
#include <commctrl.h>
#include <richedit.h>
#include <shellapi.h>

#include "common/InstallLog.h"
#include "common/RunSettings.h"
#include "common/StringTable.h"
#include "resources/resource.h"
#include "ui/Agreement.h"
#include "ui/Languages.h"
#include "ui/MainWindowParts.h"
#include "ui/UIStrings.h"

using namespace main_window;

namespace {

DWORD CALLBACK StreamFromString(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* read) {
  auto* source = reinterpret_cast<std::pair<const std::string*, size_t>*>(cookie);
  size_t left = source->first->size() - source->second;
  size_t take = left < static_cast<size_t>(size) ? left : static_cast<size_t>(size);
  memcpy(buffer, source->first->data() + source->second, take);
  source->second += take;
  *read = static_cast<LONG>(take);
  return 0;
}

}  // namespace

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

void CMainDlg::DecidePartnerOffer() {
  m_offerFacts = ReadPartnerOfferFacts(Settings().uninstallMode != FALSE);
  ApplyPartnerOffer(m_startupLanguage);
}

void CMainDlg::ApplyPartnerOffer(LANGID language) {
  m_partnerOffer = PartnerOfferApplies(m_offerFacts, language);
  if (m_partnerOffer && !m_offerAttached) {
    m_offerAttached = true;
    m_offerCheck.Attach(Item(IDC_OFFER_CHECK));
    m_offerTerms.Attach(Item(IDC_OFFER_TERMS));
    m_offerPrivacy.Attach(Item(IDC_OFFER_PRIVACY));
    SetChecked(IDC_OFFER_CHECK, true);
  }
  for (int id : kOfferControls) ShowItem(id, m_partnerOffer && m_optionsExpanded);
}

void CMainDlg::ChooseInstallFolder() {
  m_session.ChooseInstallFolder();
  SetItemText(IDC_INSTALL_FOLDER, m_session.InstallFolder().c_str());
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
