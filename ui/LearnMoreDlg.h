// The product improvement program's information: a header picture with the title, five
// paragraphs, a separator and the privacy statement button.
#pragma once
#include <memory>

#include "ui/PopupDialogBase.h"

class CLearnMoreDlg : public CPopupDialogBase<IDD_LEARN_MORE> {
 public:
  // `buttonFont`: the main button's font at 8 pt, shared with this dialog's buttons.
  explicit CLearnMoreDlg(HFONT buttonFont = nullptr) : buttonFont_(buttonFont) {}

 protected:
  bool OnDialogMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 private:
  void OnInit();
  void Paint(HDC dc);
  HFONT buttonFont_;
  UniqueFont titleFont_, textFont_;
  std::unique_ptr<CPngPicture> header_;
  CCustomButtonCtrlT privacyButton_;
};

// The maker's privacy page for a locale name ("en-US" gives "...?vlang=en").
std::wstring PrivacyPageUrl(const std::wstring& localeName);
