// The owner-drawn controls of the installer's windows. Each subclasses a control that a dialog
// resource created (or that a window creates at run time) and draws it itself; the control
// keeps its window text, so screen readers read the same name that is drawn.
#pragma once
#include <windows.h>

#include <memory>
#include <string>

#include "ui/DialogBase.h"
#include "ui/Drawing.h"

// Shared by the drawn buttons: hover after a delay, leaving, and the reflected owner-draw call.
// Enter and Space press the focused button, as they press a push button, never the dialog's
// default button instead.
class CHoverButtonBase : public CWindowSubclass {
 public:
  explicit CHoverButtonBase(UINT hoverDelayMs) : hoverDelayMs_(hoverDelayMs) {}
  // Subclasses a dialog button and makes it owner-drawn.
  bool Attach(HWND button);
  bool Hovering() const { return hover_; }

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  virtual void Draw(const DRAWITEMSTRUCT& item) = 0;
  // The colour behind the control (the corners of a rounded button).
  COLORREF BackgroundColor() const;

 public:
  void SetBackgroundColor(COLORREF color) { background_ = color; hasBackground_ = true; }

 private:
  static constexpr UINT_PTR kHoverTimer = 1;
  UINT hoverDelayMs_;
  bool tracking_ = false;
  bool hover_ = false;
  bool hasBackground_ = false;
  COLORREF background_ = 0;
};

// The main action buttons: a green rounded rectangle, corner 6, centred single-line text.
class CCustomMainButtonCtrlT : public CHoverButtonBase {
 public:
  CCustomMainButtonCtrlT() : CHoverButtonBase(100) {}
  // Greens dark enough for white text at 4.5:1 (the light text of the hover state: 5.5:1);
  // the focus frame is white, at least 4.9:1 against either green.
  static constexpr COLORREF kFill = RGB(24, 128, 76);
  static constexpr COLORREF kFillActive = RGB(18, 105, 62);
  static constexpr COLORREF kFillDisabled = RGB(204, 204, 204);
  static constexpr COLORREF kTextDimmed = RGB(233, 233, 233);
  static constexpr COLORREF kFocusFrame = RGB(255, 255, 255);
  void SetFont(HFONT font) { font_ = font; }
  // Each text set widens the button to the left when it does not fit (never narrower than the
  // button was made, never past its parent's left edge).
  void SetGrowToText(bool grow) { grow_ = grow; }
  // The room a text needs inside the button: its extent and this margin on each side.
  static int TextMargin(int dpi) { return ScaleToDpi(10, dpi); }

 protected:
  void Draw(const DRAWITEMSTRUCT& item) override;
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 private:
  void GrowToText();
  HFONT font_ = nullptr;
  bool grow_ = false;
  int madeWidth_ = 0;
};

// Secondary buttons with configurable corner and per-state colours.
class CCustomButtonCtrlT : public CHoverButtonBase {
 public:
  struct Look {
    COLORREF fill, frame, text;
  };
  CCustomButtonCtrlT() : CHoverButtonBase(40) {}
  static constexpr COLORREF kTextDisabled = RGB(109, 109, 109);
  void SetCorner(int corner) { corner_ = corner; }
  void SetLooks(Look normal, Look hover, Look pressed) {
    normal_ = normal;
    hover_ = hover;
    pressed_ = pressed;
  }
  void SetFont(HFONT font) { font_ = font; }

 protected:
  void Draw(const DRAWITEMSTRUCT& item) override;
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 private:
  int corner_ = 6;
  Look normal_{RGB(255, 255, 255), RGB(187, 187, 187), RGB(51, 51, 51)};
  // Green texts at 5.7:1 or more against their tinted fills.
  Look hover_{RGB(240, 248, 244), RGB(24, 128, 76), RGB(18, 105, 62)};
  Look pressed_{RGB(225, 240, 232), RGB(18, 105, 62), RGB(18, 105, 62)};
  HFONT font_ = nullptr;
};

// Picture buttons: one of four pictures by toggle state and hover.
class CCustomImageButtonCtrlT : public CHoverButtonBase {
 public:
  // Pictures: not toggled, not toggled with hover, toggled, toggled with hover.
  CCustomImageButtonCtrlT(UINT normal, UINT normalHover, UINT toggled, UINT toggledHover);
  void SetToggled(bool toggled);
  bool Toggled() const { return toggled_; }

 protected:
  void Draw(const DRAWITEMSTRUCT& item) override;

 private:
  UINT pictureIds_[4] = {};  // normal, normal hover, toggled, toggled hover
  bool toggled_ = false;
};

// Check boxes (a state picture and text) and custom-drawn texts (no picture).
class CCustomImageCheckCtrlT : public CWindowSubclass {
 public:
  enum class Mode { kCheckBox, kText };
  enum class ClickAction { kNone, kOpenLogFile, kNotifyParent };
  static constexpr COLORREF kLink = RGB(7, 107, 206);
  static constexpr COLORREF kTextDisabled = RGB(109, 109, 109);
  static constexpr COLORREF kFocusMark = RGB(47, 79, 79);

  CCustomImageCheckCtrlT(Mode mode = Mode::kCheckBox) : mode_(mode) {}  // implicit: arrays of text-mode controls
  // Subclasses a button (check-box mode; made owner-drawn, its check state kept) or a static.
  bool Attach(HWND control);

  bool Checked() const { return checked_; }
  void SetChecked(bool checked);
  void SetBackgroundColor(COLORREF color) { background_ = color; hasBackground_ = true; }
  void SetFont(HFONT font) { font_ = font; }
  // The parent toggles the state itself in its click handler.
  void SetToggledByParent(bool byParent) { toggledByParent_ = byParent; }
  // Text mode: black instead of the link colour, or a fixed colour.
  void SetPlainText(bool plain) { plain_ = plain; }
  void SetTextColor(COLORREF color) { textColor_ = color; hasTextColor_ = true; }
  void SetAlignment(UINT dtAlign) { align_ = dtAlign; }
  void SetClickAction(ClickAction action) { action_ = action; }
  // The window's Tab handling marks the control that has the keyboard's attention.
  void SetFocusMark(bool mark);
  // Where a check box's text starts, right of its state picture, at `dpi`.
  static int TextIndent(int dpi);
  bool Hovering() const { return hover_; }

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 private:
  void Paint(HDC dc);
  void Clicked();
  COLORREF Background() const;

  static constexpr UINT_PTR kHoverTimer = 1;
  Mode mode_;
  bool checked_ = false;
  bool hover_ = false;
  bool tracking_ = false;
  bool pressed_ = false;
  bool focusMark_ = false;
  bool toggledByParent_ = false;
  bool plain_ = false;
  bool hasBackground_ = false;
  bool hasTextColor_ = false;
  COLORREF background_ = 0;
  COLORREF textColor_ = 0;
  UINT align_ = DT_LEFT;
  ClickAction action_ = ClickAction::kNone;
  HFONT font_ = nullptr;
};

// The agreement viewer (a read-only rich edit). The keyboard's focus arriving leaves its scroll
// position and selection as they are: a dialog selects the whole text of a control that says it
// keeps a selection, which scrolls a long text to its end.
class CAgreementViewer : public CWindowSubclass {
 public:
  bool Attach(HWND viewer) { return Subclass(viewer); }

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
};

// The progress bar: white, the filled part green from the left, a grey one-pixel frame.
class CCustomProgressBarCtrlT : public CWindowSubclass {
 public:
  static constexpr COLORREF kFill = RGB(0, 151, 74);
  static constexpr COLORREF kFrame = RGB(187, 187, 187);
  bool Attach(HWND progress) { return Subclass(progress); }
  // Width of the filled part for a bar `width` pixels wide.
  static int FilledWidth(int width, int position, int minimum, int maximum);

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
};

// Links drawn by a static control. In notify mode a click (or Enter and Space with the focus)
// sends BN_CLICKED to the parent instead of opening anything. In tag mode only the text between
// "<a>" and "</a>" is the link; the text before it wraps and the link follows its last line.
class CHyperLink : public CWindowSubclass {
 public:
  static constexpr COLORREF kLink = RGB(7, 107, 206);
  bool Attach(HWND control);
  void SetTagMode(bool tagMode) { tagMode_ = tagMode; }
  // Japanese, Chinese and Thai break lines between any characters (never before closing
  // punctuation, see LineBreaking.h).
  void SetWrapAnywhere(bool anywhere) { wrapAnywhere_ = anywhere; }
  void SetTextColor(COLORREF color) { textColor_ = color; }
  void SetBackgroundColor(COLORREF color) { background_ = color; hasBackground_ = true; }
  // Where the last line of `leading` starts when it wraps at `width` in `dc`'s font: the
  // characters after the last growth of the wrapped height, moved back to just after the
  // nearest blank (and, wrapping anywhere, to a character that is not a Latin letter).
  static size_t LastLineStart(HDC dc, const std::wstring& leading, int width, bool wrapAnywhere);
  RECT LinkRect() const { return linkRect_; }

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 private:
  void Paint(HDC dc);
  void Notify();
  bool tagMode_ = false;
  bool wrapAnywhere_ = false;
  bool hasBackground_ = false;
  COLORREF background_ = 0;
  COLORREF textColor_ = RGB(51, 51, 51);
  UniqueFont font_;
  RECT linkRect_{};
};
