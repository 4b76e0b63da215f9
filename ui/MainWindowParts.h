// The main window's fixed parts, shared by the files that make, lay out, paint and drive it:
// its texts, colours, heights and groups of controls.
#pragma once
#include <windows.h>

#include "resources/resource.h"

namespace main_window {

constexpr wchar_t kWindowText[] = L"Tavo Installer 3.0.3.17";
constexpr wchar_t kCaption[] = L"Tavo Installer";

// Dialog units: the screens fill the upper part, the options area the rest.
constexpr int kScreensHeightDlu = 245;
constexpr int kHeaderHeightDlu = 34;

constexpr COLORREF kHeaderColor = RGB(24, 38, 54);
constexpr COLORREF kHeaderHover = RGB(45, 62, 82);
constexpr COLORREF kBodyColor = RGB(255, 255, 255);
constexpr COLORREF kText = RGB(51, 51, 51);
// Every text at 4.5:1 or more against the white body.
constexpr COLORREF kGreyText = RGB(112, 112, 112);
constexpr COLORREF kMutedText = RGB(117, 117, 117);
constexpr COLORREF kRed = RGB(204, 0, 0);
constexpr COLORREF kSeparator = RGB(226, 229, 233);
constexpr COLORREF kAgreementBackground = RGB(250, 250, 250);

// The options area's controls, shown when it is expanded; the installation settings' and the
// partner offer's with them when the run has those.
constexpr int kOptionControls[] = {IDC_LEARN_MORE, IDC_IMPROVEMENT, IDC_FILE_ASSOC, IDC_INSTALL_FOLDER,
                                   IDC_BROWSE_FOLDER, IDC_INSTALL_TO, IDC_FREE_SPACE};
constexpr int kSettingsControls[] = {IDC_INSTALL_SETTINGS, IDC_INSTALL_SETTINGS_HINT};
constexpr int kOfferControls[] = {IDC_OFFER_TERMS, IDC_OFFER_PRIVACY, IDC_OFFER_FRAME, IDC_OFFER_CHECK,
                                  IDC_OFFER_TEXT_1, IDC_OFFER_TEXT_2, IDC_OFFER_TEXT_3};

}  // namespace main_window
