// The question popups on the error dialog resource: retry (with an optional countdown that
// answers Retry by itself), confirm, and the unsupported-system message.
#pragma once
#include <string>

#include "ui/PopupDialogBase.h"

class CErrorDlg : public CPopupDialogBase<IDD_ERROR> {
 public:
  // countdownSeconds > 0: the OK button counts down and is pressed when the count passes 0.
  CErrorDlg(std::wstring text, std::wstring caption, std::wstring okText, std::wstring cancelText, bool showHelp,
            int countdownSeconds = 0);

  void OnInitContents() override;
  void OnHelpLinkClicked() override;
  int SecondsLeft() const { return secondsLeft_; }

 protected:
  bool OnDialogMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 private:
  void ShowCountdown();
  std::wstring text_, caption_, okText_, cancelText_;
  bool showHelp_;
  int secondsLeft_;
};

class CErrorDlg_OS : public CPopupDialogBase<IDD_ERROR> {
 public:
  void OnBeforeShow() override;
  void OnInitContents() override;
};

// The countdown's timer id, and its tick (one second; tests make it shorter).
constexpr UINT_PTR kRetryCountdownTimer = 7;
void SetRetryCountdownTickForTesting(UINT milliseconds);

// Retry popup: 1 = Retry, 2 = Cancel (and when it cannot be shown).
int AskRetry(HWND owner, const std::wstring& text, const std::wstring& caption, bool showHelp, int countdownSeconds);
// Confirm popup: 1 = OK, 2 = Cancel.
int AskConfirm(HWND owner, const std::wstring& text, const std::wstring& caption);
// The help site page for the UI language (German has its own).
std::wstring HelpPageUrl(LANGID uiLanguage);
