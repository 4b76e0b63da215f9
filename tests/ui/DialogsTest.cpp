// The popup dialogs in real windows: texts in English and Japanese, the fade before an answer,
// the retry countdown, the report form's e-mail rule and the installation settings' rows.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "DialogDriver.h"
#include "resources/resource.h"
#include "manifest/ProductSelection.h"
#include "ui/Drawing.h"
#include "ui/ErrorDlg.h"
#include "ui/InstallSettingsDlg.h"
#include "ui/LearnMoreDlg.h"
#include "ui/ReportDlg.h"
#include "ui/RestartDlg.h"
#include "common/StringTable.h"
#include "ui/UIStrings.h"

using namespace dialog_test;

namespace {

// Each parameterised test runs once per entry: 0x0409 for English (United States) and 0x0411 for
// Japanese.
const LANGID kLanguages[] = {0x0409, 0x0411};

// Reads string `id` from the table that ResolveTableLanguage picks for `language`, so expected
// texts follow that same table choice and are not written into the test.
std::wstring TableText(LANGID language, UINT id) {
  std::wstring text;
  LoadTableString(ResolveTableLanguage(language), id, text);
  return text;
}

// Whether a wrapped text control is tall enough for its text.
bool TextFits(HWND dialog, int id) {
  HWND text = ::GetDlgItem(dialog, id);
  std::wstring content = Text(text);
  RECT client{};
  ::GetClientRect(text, &client);
  HDC dc = ::GetDC(text);
  // Measures with the control's own font; the previous object is put back and the DC released once
  // the size is known.
  HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(text, WM_GETFONT, 0, 0)));
  // With DT_CALCRECT, DrawTextW draws nothing and only moves the bottom to what the wrapped text
  // needs at this width; DT_EDITCONTROL counts a partly visible last line as a whole line.
  RECT need = client;
  ::DrawTextW(dc, content.c_str(), -1, &need, DT_WORDBREAK | DT_CALCRECT | DT_NOPREFIX | DT_EDITCONTROL);
  ::SelectObject(dc, old);
  ::ReleaseDC(text, dc);
  // For example, a need of 48 in a client 40 high does not fit.
  return need.bottom <= client.bottom;
}

// The click is queued and the call returns at once; the dialog handles it when its loop next reads
// messages.
void Press(HWND dialog, int id) { ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

class DialogsTest : public ::testing::TestWithParam<LANGID> {
 protected:
  // Sets both the UI language and the UIStrings cache to the test's parameter before any dialog is
  // created.
  void SetUp() override {
    SetUiLanguage(GetParam());
    UIStrings().SetLanguage(GetParam());
  }
  // Clears the fade observer and the countdown tick override and returns to English, so the tests
  // that follow, including the non-parameterised ones, start from defaults.
  void TearDown() override {
    SetPopupOpacityObserverForTesting(nullptr);
    SetRetryCountdownTickForTesting(0);
    SetUiLanguage(0x0409);
  }
};

TEST_P(DialogsTest, RetryPopupShowsItsTextsAndAnswersOnlyAfterFadingOut) {
  std::vector<int> opacities;
  // Records each opacity the popup applies, in order, across both fades.
  SetPopupOpacityObserverForTesting([&](HWND, int opacity) { opacities.push_back(opacity); });
  std::wstring okText, cancelText, text, caption, help;
  bool helpShown = false, openAfterClick = false;
  // The callback receives the open dialog's window and reads every text before it clicks.
  ModalDriver driver([&](HWND dialog) {
    okText = ItemText(dialog, IDOK);
    cancelText = ItemText(dialog, IDCANCEL);
    text = ItemText(dialog, IDC_ERROR_TEXT);
    caption = Text(dialog);
    help = ItemText(dialog, IDC_HELP_LINK);
    helpShown = ItemVisible(dialog, IDC_HELP_LINK);
    // The keyboard's way: Enter presses the default button.
    ::SendMessageW(::GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    // Read straight after the synchronous click, while the fade-out is still running.
    openAfterClick = ::IsWindow(dialog) && ::IsWindowVisible(dialog);
  });
  std::wstring message = TableText(GetParam(), 250);
  // With the flag true, the help link is expected to be visible; OK answers 1.
  int answer = AskRetry(nullptr, message, L"Tavo Installer", true, 0);
  ASSERT_TRUE(driver.Finish());
  EXPECT_EQ(1, answer);
  EXPECT_EQ(TableText(GetParam(), 255), okText);
  EXPECT_EQ(TableText(GetParam(), 256), cancelText);
  EXPECT_EQ(message, text);
  EXPECT_EQ(L"Tavo Installer", caption);
  EXPECT_TRUE(helpShown);
  EXPECT_EQ(TableText(GetParam(), 385), help);
  EXPECT_TRUE(openAfterClick) << "OK must not close the popup before it has faded out";

  // Fade-in from 0 in steps of 10 to 255, then the fade-out from 255 in steps of 10.
  ASSERT_FALSE(opacities.empty());
  EXPECT_EQ(0, opacities.front());
  // The first full opacity marks the end of the fade-in; everything from there on is treated as
  // the fade-out.
  auto top = std::find(opacities.begin(), opacities.end(), 255);
  ASSERT_NE(opacities.end(), top);
  std::vector<int> fadeOut(top, opacities.end());
  // This is dropped so that the fade-out sequence begins with a single 255.
  if (fadeOut.size() > 1 && fadeOut[1] == 255) fadeOut.erase(fadeOut.begin());  // fade-in's last step
  std::vector<int> expected;
  // Builds 255, 245, …, 15, 5: 26 values, since 5 − 10 falls below 1, so the fade-out is expected
  // to end at 5, not 0.
  for (int o = 255; o >= 1; o -= 10) expected.push_back(o);
  EXPECT_EQ(expected, fadeOut);
}

TEST_P(DialogsTest, CountdownAnswersRetryByItself) {
  // Overrides the countdown's tick; TearDown sets it back to 0.
  SetRetryCountdownTickForTesting(5);
  std::wstring firstOk;
  ModalDriver driver([&](HWND dialog) { firstOk = ItemText(dialog, IDOK); });
  // The last argument starts the countdown at 3, and the driver presses nothing, so the answer 1
  // is the one given when the countdown runs out.
  int answer = AskRetry(nullptr, TableText(GetParam(), 254), L"Tavo Installer", false, 3);
  ASSERT_TRUE(driver.Finish());
  EXPECT_EQ(1, answer);
  // The first tick may already have passed when the driver looks.
  std::wstring retry = TableText(GetParam(), 255);
  // OK shows the retry text plus the seconds left; for example, with 3 left it is the retry text
  // followed by " (3s)". The failure message narrows each wide character to a char.
  EXPECT_TRUE(firstOk == retry + L" (3s)" || firstOk == retry + L" (2s)" || firstOk == retry + L" (1s)" ||
              firstOk == retry + L" (0s)")
      << std::string(firstOk.begin(), firstOk.end());
}

// Cancel answers 2, and this popup is expected to hide its help link.
TEST_P(DialogsTest, ConfirmCancelAnswersTwo) {
  std::wstring okText;
  bool helpShown = true;
  ModalDriver driver([&](HWND dialog) {
    okText = ItemText(dialog, IDOK);
    helpShown = ItemVisible(dialog, IDC_HELP_LINK);
    Press(dialog, IDCANCEL);
  });
  EXPECT_EQ(2, AskConfirm(nullptr, L"?", L"Tavo Installer"));
  ASSERT_TRUE(driver.Finish());
  EXPECT_EQ(TableText(GetParam(), 257), okText);
  EXPECT_FALSE(helpShown);
}

TEST_P(DialogsTest, UnsupportedSystemMessageHasOneCentredButton) {
  std::wstring okText, text, caption;
  bool cancelShown = true;
  RECT ok{}, client{};
  ModalDriver driver([&](HWND dialog) {
    okText = ItemText(dialog, IDOK);
    text = ItemText(dialog, IDC_ERROR_TEXT);
    caption = Text(dialog);
    cancelShown = ItemVisible(dialog, IDCANCEL);
    ::GetWindowRect(::GetDlgItem(dialog, IDOK), &ok);
    ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&ok), 2);
    ::GetClientRect(dialog, &client);
    Press(dialog, IDOK);
  });
  CErrorDlg_OS dialog;
  EXPECT_EQ(IDOK, dialog.DoModal(nullptr));
  ASSERT_TRUE(driver.Finish());
  EXPECT_EQ(TableText(GetParam(), 142), okText);
  std::wstring expected = TableText(GetParam(), 143);
  // The table text may hold the [PRODUCTNAME] placeholder, which the dialog is expected to show as
  // the caption's product name, so the expectation makes the same replacement; 13 is the
  // placeholder's length.
  size_t at = expected.find(L"[PRODUCTNAME]");
  if (at != std::wstring::npos) expected.replace(at, 13, L"Tavo Installer");
  EXPECT_EQ(expected, text);
  EXPECT_EQ(L"Tavo Installer", caption);
  EXPECT_FALSE(cancelShown);
  // The button's centre must lie within 1 pixel of the client's centre, which allows for integer
  // halving; for example, a button from 100 to 183 and a client 283 wide both give 141.
  EXPECT_LE(std::abs((ok.left + ok.right) / 2 - client.right / 2), 1);
}

TEST_P(DialogsTest, RestartQuestionFadesAndAnswersLater) {
  std::wstring okText, cancelText, text;
  bool fits = false;
  ModalDriver driver([&](HWND dialog) {
    okText = ItemText(dialog, IDOK);
    cancelText = ItemText(dialog, IDCANCEL);
    text = ItemText(dialog, IDC_RESTART_TEXT);
    // The restart text must fit its wrapped control in both languages.
    fits = TextFits(dialog, IDC_RESTART_TEXT);
    Press(dialog, IDCANCEL);
  });
  CRestartDlg dialog;
  EXPECT_EQ(IDCANCEL, dialog.DoModal(nullptr));
  ASSERT_TRUE(driver.Finish());
  EXPECT_EQ(TableText(GetParam(), 222), okText);
  EXPECT_EQ(TableText(GetParam(), 223), cancelText);
  EXPECT_EQ(TableText(GetParam(), 225), text);
  EXPECT_TRUE(fits);
}

// A message longer than the resource's text area grows the dialog instead of being cut off.
TEST_P(DialogsTest, LongMessageGrowsThePopup) {
  bool fits = false, buttonsBelowText = false;
  ModalDriver driver([&](HWND dialog) {
    fits = TextFits(dialog, IDC_ERROR_TEXT);
    RECT text{}, ok{};
    ::GetWindowRect(::GetDlgItem(dialog, IDC_ERROR_TEXT), &text);
    ::GetWindowRect(::GetDlgItem(dialog, IDOK), &ok);
    // Screen coordinates are enough here, because both rectangles are in the same space.
    buttonsBelowText = ok.top >= text.bottom;
    Press(dialog, IDOK);
  });
  std::wstring message;
  // Four copies, each followed by a space, give a text that has to wrap onto more lines than the
  // area holds.
  for (int i = 0; i < 4; ++i) message += TableText(GetParam(), 150) + L" ";
  EXPECT_EQ(1, AskConfirm(nullptr, message, L"Tavo Installer"));
  ASSERT_TRUE(driver.Finish());
  EXPECT_TRUE(fits);
  EXPECT_TRUE(buttonsBelowText);
}

TEST_P(DialogsTest, LearnMoreShowsItsButtonsAndCloses) {
  std::wstring okText, privacy;
  int privacyWidth = 0, privacyText = 0;
  ModalDriver driver([&](HWND dialog) {
    okText = ItemText(dialog, IDOK);
    privacy = ItemText(dialog, IDC_PRIVACY_BUTTON);
    HWND button = ::GetDlgItem(dialog, IDC_PRIVACY_BUTTON);
    RECT r{};
    ::GetClientRect(button, &r);
    // The client rect starts at 0, so right is the button's inner width.
    privacyWidth = r.right;
    HDC dc = ::GetDC(button);
    // Measured in the button's own font, so the width compares with what the button draws.
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(button, WM_GETFONT, 0, 0)));
    SIZE size{};
    ::GetTextExtentPoint32W(dc, privacy.c_str(), static_cast<int>(privacy.size()), &size);
    ::SelectObject(dc, old);
    ::ReleaseDC(button, dc);
    privacyText = size.cx;
    Press(dialog, IDOK);
  });
  CLearnMoreDlg dialog;
  EXPECT_EQ(IDOK, dialog.DoModal(nullptr));
  ASSERT_TRUE(driver.Finish());
  EXPECT_EQ(TableText(GetParam(), 257), okText);
  EXPECT_EQ(TableText(GetParam(), 1047), privacy);
  EXPECT_GT(privacyWidth, privacyText) << "the privacy button is widened to its text";
  // For the locale ja-JP, the expected page address carries vlang=ja.
  EXPECT_EQ(L"https://www.tavo.example/enu/corp-legal/privacy.php?vlang=ja", PrivacyPageUrl(L"ja-JP"));
}

// GetParam gives each run its id from kLanguages, so every TEST_P above runs twice.
INSTANTIATE_TEST_SUITE_P(EnglishAndJapanese, DialogsTest, ::testing::ValuesIn(kLanguages));

// The cases show that the whole text must match, that the domain is one lower-case label without
// hyphens followed by a three-letter ending and an optional two-letter one, and that an empty text
// is rejected.
TEST(ReportFormTest, EmailRule) {
  struct Case {
    const wchar_t* email;
    bool accepted;
  } cases[] = {
      {L"first.last-name@example.com", true},     // dot and hyphen before the @, one label, three letters
      {L"a_b@mail.example.com", false},           // two labels before a three-letter ending
      {L"user@Example.com", false},               // upper case in the domain
      {L"user@example.co.uk", true},              // optional two-letter ending
      {L"user@example.c", false},
      {L"user@example.info", false},
      {L"user example@example.com", false},
      {L"@example.com", false},
      {L"user@example.com ", false},              // the whole text must match
      {L"user@example.com.uk", true},
      {L"user@example.co.ukk", false},
      {L"user@ex-ample.com", false},
      {L"user@example..com", false},
      {L"a@b@example.com", false},
      {L"", false},
  };
  for (const Case& c : cases) {
    // The message names the address, each wide character narrowed to one char, which is exact for
    // these ASCII cases.
    EXPECT_EQ(c.accepted, ReportEmailAccepted(c.email)) << std::string(c.email, c.email + wcslen(c.email));
  }
}

TEST(ReportFormTest, SendIsEnabledOnlyWhenEveryFieldIsFilledAndTheAddressPasses) {
  // This test is not parameterised, so SetUp does not run; English is set here because the name
  // label is compared with a literal.
  SetUiLanguage(0x0409);
  bool enabledAtStart = true, enabledWithoutSubject = true, enabledBadAddress = true, enabledAll = false;
  std::wstring nameLabel;
  ModalDriver driver([&](HWND dialog) {
    nameLabel = ItemText(dialog, IDC_REPORT_NAME_LABEL);
    enabledAtStart = ItemEnabled(dialog, IDOK);
    ::SetDlgItemTextW(dialog, IDC_REPORT_NAME, L"Ann");
    ::SetDlgItemTextW(dialog, IDC_REPORT_EMAIL, L"ann.lee-x@example.com");
    ::SetDlgItemTextW(dialog, IDC_REPORT_MESSAGE, L"It stopped.");
    // Three of the four fields are filled, so Send stays disabled.
    enabledWithoutSubject = ItemEnabled(dialog, IDOK);
    ::SetDlgItemTextW(dialog, IDC_REPORT_SUBJECT, L"Install");
    ::SetDlgItemTextW(dialog, IDC_REPORT_EMAIL, L"ann@mail.example.com");
    // An address with two labels before its ending fails the rule, so Send stays disabled even
    // though every field is filled.
    enabledBadAddress = ItemEnabled(dialog, IDOK);
    ::SetDlgItemTextW(dialog, IDC_REPORT_EMAIL, L"ann.lee-x@example.com");
    // Putting back the accepted address enables Send.
    enabledAll = ItemEnabled(dialog, IDOK);
    Press(dialog, IDOK);
  });
  CReportDlg dialog;
  EXPECT_EQ(IDOK, dialog.DoModal(nullptr));
  ASSERT_TRUE(driver.Finish());
  EXPECT_EQ(L"Your name* :", nameLabel);
  EXPECT_FALSE(enabledAtStart);
  EXPECT_FALSE(enabledWithoutSubject);
  EXPECT_FALSE(enabledBadAddress);
  EXPECT_TRUE(enabledAll);
  // Read after DoModal has returned: the field texts and whether the dialog ended by sending.
  const ReportFormTexts& result = dialog.Result();
  EXPECT_TRUE(result.sent);
  EXPECT_EQ(L"Ann", result.name);
  EXPECT_EQ(L"ann.lee-x@example.com", result.email);
  EXPECT_EQ(L"Install", result.subject);
  EXPECT_EQ(L"It stopped.", result.message);
}

// Notes a control whose text does not fit on one line inside it: the text's extent plus
// `margin` against the control's width, one line of its font against its height.
void NoteOverflow(HWND dialog, int id, int margin, LANGID language, std::vector<std::string>& overflows) {
  HWND control = ::GetDlgItem(dialog, id);
  RECT client{};
  ::GetClientRect(control, &client);
  // For example, a text 70 pixels wide with a margin of 8 needs 78 pixels.
  const int width = ControlTextExtent(control).cx + margin;
  const int height = ControlLineHeight(control);
  // Client rects start at 0, so right and bottom are the control's inner width and height; a
  // shortfall in either one counts.
  if (width > client.right || height > client.bottom) {
    // An entry reads like "1032/1: 78x13 in 75x14", with the language in decimal (0x0408 is 1032).
    overflows.push_back(std::to_string(language) + "/" + std::to_string(id) + ": " + std::to_string(width) + "x" +
                        std::to_string(height) + " in " + std::to_string(client.right) + "x" +
                        std::to_string(client.bottom));
  }
}

// The screen rectangle's two corners are mapped as two POINTs into the dialog's client
// coordinates, so controls compare directly with GetClientRect of the dialog.
RECT ClientRectOf(HWND dialog, int id) {
  RECT r{};
  ::GetWindowRect(::GetDlgItem(dialog, id), &r);
  ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// The restart answers (long in Greek) and the report form's labels (long in Spanish and Dutch,
// tall in Japanese) get the room their texts need, and the widened layout stays in order.
TEST(PopupFitTest, RestartAnswersAndReportLabelsFitInLongLanguages) {
  std::vector<std::string> overflows;
  // Greek, Spanish, Dutch and Japanese in turn; each pass sets both the UI language and the
  // UIStrings cache before the dialogs are built.
  for (LANGID language : {LANGID{0x0408}, LANGID{0x0c0a}, LANGID{0x0013}, LANGID{0x0411}}) {
    SetUiLanguage(language);
    UIStrings().SetLanguage(language);
    RECT ok{}, cancel{}, text{}, dialogArea{};
    ModalDriver restartDriver([&](HWND dialog) {
      // The answer buttons get a margin of 8 pixels for their text, while the labels below get
      // none.
      for (int id : {IDOK, IDCANCEL}) NoteOverflow(dialog, id, 8, language, overflows);
      ok = ClientRectOf(dialog, IDOK);
      cancel = ClientRectOf(dialog, IDCANCEL);
      text = ClientRectOf(dialog, IDC_RESTART_TEXT);
      ::GetClientRect(dialog, &dialogArea);
      Press(dialog, IDCANCEL);
    });
    CRestartDlg restart;
    EXPECT_EQ(IDCANCEL, restart.DoModal(nullptr));
    ASSERT_TRUE(restartDriver.Finish());
    // Both answers share one width, sit side by side inside the dialog and have the text end above
    // them.
    EXPECT_EQ(ok.right - ok.left, cancel.right - cancel.left) << language;
    EXPECT_LT(ok.right, cancel.left) << language;
    EXPECT_LE(cancel.right, dialogArea.right) << language;
    EXPECT_LE(text.bottom, ok.top) << language;

    RECT nameLabel{}, nameField{}, messageField{}, send{}, formArea{};
    ModalDriver reportDriver([&](HWND dialog) {
      for (int id : {IDC_REPORT_NAME_LABEL, IDC_REPORT_EMAIL_LABEL, IDC_REPORT_SUBJECT_LABEL, IDC_REPORT_MESSAGE_LABEL})
        NoteOverflow(dialog, id, 0, language, overflows);
      nameLabel = ClientRectOf(dialog, IDC_REPORT_NAME_LABEL);
      nameField = ClientRectOf(dialog, IDC_REPORT_NAME);
      messageField = ClientRectOf(dialog, IDC_REPORT_MESSAGE);
      send = ClientRectOf(dialog, IDOK);
      ::GetClientRect(dialog, &formArea);
      Press(dialog, IDCANCEL);
    });
    CReportDlg report;
    EXPECT_EQ(IDCANCEL, report.DoModal(nullptr));
    ASSERT_TRUE(reportDriver.Finish());
    // The name label ends where its field starts or before it, and the fields and Send stay inside
    // the form.
    EXPECT_LE(nameLabel.right, nameField.left) << language;
    EXPECT_LE(nameField.right, formArea.right) << language;
    EXPECT_LE(messageField.right, formArea.right) << language;
    EXPECT_LE(send.right, formArea.right) << language;
  }
  // No TearDown runs for this test, so English is restored here for both settings.
  SetUiLanguage(0x0409);
  UIStrings().SetLanguage(0x0409);
  // Overflows from every language are collected first, so one failure lists every control that is
  // too small.
  EXPECT_TRUE(overflows.empty()) << ::testing::PrintToString(overflows);
}

// Filling one field and then cancelling must leave sent false.
TEST(ReportFormTest, CancelLeavesTheReportUnsent) {
  ModalDriver driver([&](HWND dialog) {
    ::SetDlgItemTextW(dialog, IDC_REPORT_NAME, L"Ann");
    Press(dialog, IDCANCEL);
  });
  CReportDlg dialog;
  EXPECT_EQ(IDCANCEL, dialog.DoModal(nullptr));
  ASSERT_TRUE(driver.Finish());
  EXPECT_FALSE(dialog.Result().sent);
}

// ---- installation settings

InstallStep Product(const wchar_t* name, const wchar_t* uninstallId) {
  // Every test product is an install item with UpdateType "setup", a display name and an uninstall
  // id.
  InstallStep step;
  step.type = StepType::InstallItem;
  step.install_data.UpdateType = L"setup";
  step.install_data.DisplayName = name;
  step.install_data.uninstallId = uninstallId;
  return step;
}

// Hub, two steps sharing the Reel name with different uninstall ids, Prism, and a prerequisite
// with an empty uninstall id.
StepList SettingsSteps() {
  StepList steps;
  steps.push_back(Product(L"Tavo Hub", L"hub"));
  steps.push_back(Product(L"Tavo Reel", L"reel"));
  steps.push_back(Product(L"Tavo Reel", L"reel-content"));
  steps.push_back(Product(L"Tavo Prism", L"prism"));
  InstallStep prerequisite = Product(L"VC runtime", L"");
  prerequisite.install_data.isPrerequisite = true;
  steps.push_back(prerequisite);
  return steps;
}

// The checks of the two radio buttons and the tick of each product row, in row order.
struct RowState {
  bool full, custom;
  std::vector<bool> ticked;
};

RowState ReadRows(HWND dialog) {
  RowState state{::IsDlgButtonChecked(dialog, IDC_SETTINGS_FULL) == BST_CHECKED,
                 ::IsDlgButtonChecked(dialog, IDC_SETTINGS_CUSTOM) == BST_CHECKED,
                 {}};
  // The rows sit in the first child window of the standard dialog class #32770 inside the settings
  // window.
  HWND list = ::FindWindowExW(dialog, nullptr, L"#32770", nullptr);
  // Row ids run on from kFirstRowId, and the first id without a control ends the list.
  for (int i = 0;; ++i) {
    HWND row = ::GetDlgItem(list, CSubSettingsDlg::kFirstRowId + i);
    if (!row) break;
    state.ticked.push_back(::SendMessageW(row, BM_GETCHECK, 0, 0) == BST_CHECKED);
  }
  return state;
}

// With the test steps, index 0 is the hub row, 1 is Reel and 2 is Prism.
HWND Row(HWND dialog, int index) {
  return ::GetDlgItem(::FindWindowExW(dialog, nullptr, L"#32770", nullptr), CSubSettingsDlg::kFirstRowId + index);
}

TEST(InstallSettingsTest, SelectableProductsAreTheManifestsProductsOnceWithoutTheHub) {
  // The repeated Reel name appears once, and neither the hub nor the prerequisite is offered.
  EXPECT_EQ((std::vector<std::wstring>{L"Tavo Reel", L"Tavo Prism"}), SelectableProducts(SettingsSteps()));
}

TEST(InstallSettingsTest, RadiosAndRowsFollowEachOtherAndTheHubStaysTicked) {
  SetUiLanguage(0x0409);
  // The selection is global and the dialog starts from it, so it is cleared first.
  CurrentProductSelection().clear();
  std::vector<RowState> states;
  std::wstring hubText;
  bool hubEnabled = true;
  ModalDriver driver([&](HWND dialog) {
    hubText = Text(Row(dialog, 0));
    hubEnabled = ::IsWindowEnabled(Row(dialog, 0)) != FALSE;
    states.push_back(ReadRows(dialog));                           // 0: all ticked, full
    ::SendMessageW(Row(dialog, 0), BM_CLICK, 0, 0);               // the hub row does not untick
    states.push_back(ReadRows(dialog));                           // 1
    ::SendMessageW(Row(dialog, 2), BM_CLICK, 0, 0);               // untick Prism: custom
    states.push_back(ReadRows(dialog));                           // 2
    ::SendMessageW(Row(dialog, 2), BM_CLICK, 0, 0);               // tick it again: all ticked, full
    states.push_back(ReadRows(dialog));                           // 3
    ::SendMessageW(Row(dialog, 1), BM_CLICK, 0, 0);               // untick Reel: custom
    ::SendMessageW(::GetDlgItem(dialog, IDC_SETTINGS_FULL), BM_CLICK, 0, 0);  // full ticks all rows
    states.push_back(ReadRows(dialog));                           // 4
    ::SendMessageW(Row(dialog, 1), BM_CLICK, 0, 0);               // untick Reel and keep it so
    states.push_back(ReadRows(dialog));                           // 5
    Press(dialog, IDOK);
  });
  CInstallSettingsDlg dialog(SettingsSteps());
  EXPECT_EQ(IDOK, dialog.DoModal(nullptr));
  ASSERT_TRUE(driver.Finish());
  ASSERT_EQ(6u, states.size());
  // The hub row carries a leading "* " and is disabled, and clicking it in state 1 leaves every
  // row ticked.
  EXPECT_EQ(L"* Tavo Hub", hubText);
  EXPECT_FALSE(hubEnabled);
  // Checks one recorded state: exactly one radio is set, and the row ticks match the list.
  auto expect = [&](size_t i, bool full, std::vector<bool> ticked) {
    EXPECT_EQ(full, states[i].full) << "state " << i;
    EXPECT_EQ(!full, states[i].custom) << "state " << i;
    EXPECT_EQ(ticked, states[i].ticked) << "state " << i;
  };
  expect(0, true, {true, true, true});
  expect(1, true, {true, true, true});
  expect(2, false, {true, true, false});
  expect(3, true, {true, true, true});
  expect(4, true, {true, true, true});
  expect(5, false, {true, false, true});

  // OK with Reel unticked keeps the custom choice and records Reel as removed, while Prism stays
  // selected.
  EXPECT_TRUE(dialog.CustomChosen());
  ProductSelection& selection = CurrentProductSelection();
  EXPECT_EQ(std::vector<std::wstring>{L"Tavo Reel"}, selection.removedNames());
  EXPECT_TRUE(selection.isDeselected(L"Tavo Reel", true));
  EXPECT_FALSE(selection.isDeselected(L"Tavo Prism", false));
}

TEST(InstallSettingsTest, CancelKeepsThePreviousSelectionAndItsRowsShowIt) {
  SetUiLanguage(0x0409);
  CurrentProductSelection().clear();
  // Stands for an earlier choice that removed Prism, by name and by uninstall id.
  CurrentProductSelection().setRemoved({L"Tavo Prism"}, {L"prism"});
  RowState shown{};
  ModalDriver driver([&](HWND dialog) {
    shown = ReadRows(dialog);
    ::SendMessageW(Row(dialog, 1), BM_CLICK, 0, 0);
    Press(dialog, IDCANCEL);
  });
  CInstallSettingsDlg dialog(SettingsSteps());
  EXPECT_EQ(IDCANCEL, dialog.DoModal(nullptr));
  ASSERT_TRUE(driver.Finish());
  EXPECT_TRUE(shown.custom);
  // The rows show that earlier choice: Prism is unticked and the custom radio is set.
  EXPECT_EQ((std::vector<bool>{true, true, false}), shown.ticked);
  // The click on Reel before Cancel does not reach the stored selection.
  EXPECT_EQ(std::vector<std::wstring>{L"Tavo Prism"}, CurrentProductSelection().removedNames());
  // Cleared so that later tests start without a removal.
  CurrentProductSelection().clear();
}

}  // namespace
