// The base of the installer's modal popups: the dialog resource by id, the drawn OK and Cancel
// buttons, registration with the thread's message loop and, for the question popups (error and
// restart), a fade-in when shown and a fade-out before the answer is returned.
#pragma once
#include <windows.h>

#include <functional>

#include "resources/resource.h"
#include "ui/CustomControls.h"
#include "ui/DialogBase.h"

// Timer ids of the fade.
constexpr UINT_PTR kFadeInTimer = 1;
constexpr UINT_PTR kFadeOutCancelTimer = 2;
constexpr UINT_PTR kFadeOutOkTimer = 3;
constexpr UINT_PTR kDelayedCancelTimer = 4;
constexpr UINT kFadeTickMs = 10;
constexpr int kFadeStep = 10;

// Tests watch the opacity of every fade step: (window, opacity).
void SetPopupOpacityObserverForTesting(std::function<void(HWND, int)> observer);

class CPopupDialogCore : public CDialogBase, public CMessageFilter, public CIdleHandler {
 public:
  CPopupDialogCore(UINT templateId, bool fades) : CDialogBase(templateId), fades_(fades) {}
  ~CPopupDialogCore() override;

  // The question popups' operations, called in this order around creation and the answer.
  virtual void OnBeforeShow() {}
  virtual void OnInitContents() {}
  virtual void OnOkPressed() {}
  virtual void OnCancelPressed() {}
  virtual void OnHelpLinkClicked() {}

  bool PreTranslateMessage(MSG* msg) override;
  void OnIdle() override {}
  bool Fades() const { return fades_; }
  // The colour of the dialog and of its static texts (white unless a dialog chooses another).
  void SetBackgroundColor(COLORREF color);
  int Opacity() const { return opacity_; }

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  // The dialog's own message map, asked before the shared behaviour.
  virtual bool OnDialogMessage(UINT, WPARAM, LPARAM, LRESULT&) { return false; }
  // Starts the fade-out that ends the dialog with 1 (OK) or 2 (Cancel).
  void FadeOutWith(INT_PTR answer);
  void SetOpacity(int opacity);
  // Grows a wrapped text control to the height its text needs in the UI language, moving the
  // controls below it down and growing the dialog by the same amount.
  void FitTextHeight(int id);
  // Makes `grow` pixels of room at `x` (client coordinates): the controls that start at or after
  // it move right, the controls across it widen, and the dialog widens by as much.
  void WidenAt(int x, int grow);
  // A control's place in client coordinates.
  RECT ItemRect(int id) const;

  CCustomMainButtonCtrlT m_okButton;
  CCustomButtonCtrlT m_cancelButton;
  CHyperLink m_helpLink;

 private:
  void OnCreate();
  void OnTimer(UINT_PTR id);
  bool fades_;
  bool closing_ = false;
  UniqueFont zoomFont_;  // the dialog font at its owner's zoom (large-screen variant)
  COLORREF background_ = RGB(255, 255, 255);
  HBRUSH backgroundBrush_ = nullptr;
  int opacity_ = 255;
};

template <UINT kTemplateId>
class CPopupDialogBase : public CPopupDialogCore {
 public:
  // Only the error and restart questions fade.
  CPopupDialogBase() : CPopupDialogCore(kTemplateId, kTemplateId == IDD_ERROR || kTemplateId == IDD_RESTART) {}
};
