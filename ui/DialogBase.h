// The small window layer that stands in for a window template library: dialogs from resource
// templates whose messages reach one virtual handler on the object (the class's message map),
// subclassed controls with the same shape, owner-draw notifications reflected back to the
// control that draws itself, and a message loop with message filters and idle handlers.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

// Reflected notifications: the parent sends a control's owner-draw and colour messages back to
// the control, offset by this base, so that a control class draws itself.
constexpr UINT kReflectBase = WM_USER + 0x1c00;
constexpr UINT kReflectedDrawItem = kReflectBase + WM_DRAWITEM;

// A message filter sees every queued message of the thread's loop before it is dispatched.
class CMessageFilter {
 public:
  virtual ~CMessageFilter() = default;
  // True when the message was consumed.
  virtual bool PreTranslateMessage(MSG* msg) = 0;
};

// An idle handler runs whenever the loop's queue has run empty.
class CIdleHandler {
 public:
  virtual ~CIdleHandler() = default;
  virtual void OnIdle() = 0;
};

// The thread's message loop. Filters are asked newest first, so a popup opened over the main
// window handles its own keyboard before the window behind it.
class CMessageLoop {
 public:
  void AddMessageFilter(CMessageFilter* filter);
  void RemoveMessageFilter(CMessageFilter* filter);
  void AddIdleHandler(CIdleHandler* handler);
  void RemoveIdleHandler(CIdleHandler* handler);
  // Runs until WM_QUIT and returns its code (-1 when GetMessage fails).
  int Run();
  // One message through the filters, translated and dispatched.
  void Dispatch(MSG& msg);
  void RunIdleHandlers();

 private:
  std::vector<CMessageFilter*> filters_;
  std::vector<CIdleHandler*> idle_;
};

// The calling thread's loop (one per thread, created on first use).
CMessageLoop& ThreadMessageLoop();

// A control window whose messages reach OnMessage first; unhandled messages go to the control's
// own window procedure. One object per window; the subclass ends when the window is destroyed.
class CWindowSubclass {
 public:
  CWindowSubclass() = default;
  virtual ~CWindowSubclass();
  CWindowSubclass(const CWindowSubclass&) = delete;
  CWindowSubclass& operator=(const CWindowSubclass&) = delete;

  bool Subclass(HWND window);
  void Unsubclass();
  HWND m_hWnd = nullptr;

  // The object that subclasses `window`, or null.
  static CWindowSubclass* FromHandle(HWND window);

 protected:
  // Return true when handled; `result` is then the window procedure's result.
  virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) = 0;
  LRESULT DefaultProc(UINT message, WPARAM wParam, LPARAM lParam);

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  WNDPROC original_ = nullptr;
};

class CDialogBase {
 public:
  explicit CDialogBase(UINT templateId) : templateId_(templateId) {}
  virtual ~CDialogBase();
  CDialogBase(const CDialogBase&) = delete;
  CDialogBase& operator=(const CDialogBase&) = delete;

  // Modeless: creates the window and returns at once (null on failure).
  HWND Create(HWND owner = nullptr);
  // The same from a template in memory (the dialog's own template, changed).
  HWND CreateIndirect(const DLGTEMPLATE* dialogTemplate, HWND owner = nullptr);
  // Modal: runs its own loop and returns the value passed to EndDialog (-1 when the dialog
  // cannot be created).
  INT_PTR DoModal(HWND owner = nullptr);
  void EndDialog(INT_PTR result) const { ::EndDialog(m_hWnd, result); }
  HWND m_hWnd = nullptr;
  UINT TemplateId() const { return templateId_; }

  HWND Item(int id) const { return ::GetDlgItem(m_hWnd, id); }
  void SetItemText(int id, const wchar_t* text) const { ::SetDlgItemTextW(m_hWnd, id, text); }
  std::wstring ItemText(int id) const;
  void ShowItem(int id, bool show) const { ::ShowWindow(Item(id), show ? SW_SHOW : SW_HIDE); }
  void EnableItem(int id, bool enable) const { ::EnableWindow(Item(id), enable ? TRUE : FALSE); }
  bool IsChecked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED; }
  void SetChecked(int id, bool checked) const { ::CheckDlgButton(m_hWnd, id, checked ? BST_CHECKED : BST_UNCHECKED); }
  // Centres the window over its owner (over the screen's work area without one).
  void CenterWindow() const;

 protected:
  // The class's message map. Return true when the message was handled; `result` is then the
  // dialog procedure's result.
  virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) = 0;
  // Called after WM_NCDESTROY: the window is gone.
  virtual void OnFinalMessage() {}

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  UINT templateId_;
};

// The thread's message loop with `modelessDialog`'s keyboard (Tab, Enter, Escape) handled as a
// dialog's. Returns the quit code.
int RunMessageLoop(HWND modelessDialog);
