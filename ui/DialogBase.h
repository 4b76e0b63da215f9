// A small stand-in for the dialog classes of a window template library: a modeless or modal
// dialog from a resource template whose messages reach one virtual handler on the object.
#pragma once
#include <windows.h>

class CDialogBase {
 public:
  explicit CDialogBase(UINT templateId) : templateId_(templateId) {}
  virtual ~CDialogBase();
  CDialogBase(const CDialogBase&) = delete;
  CDialogBase& operator=(const CDialogBase&) = delete;

  // Modeless: creates the window and returns at once (null on failure).
  HWND Create(HWND owner = nullptr);
  // Modal: runs its own loop and returns the value passed to EndDialog.
  INT_PTR DoModal(HWND owner = nullptr);
  HWND m_hWnd = nullptr;

  HWND Item(int id) const { return ::GetDlgItem(m_hWnd, id); }
  void SetItemText(int id, const wchar_t* text) const { ::SetDlgItemTextW(m_hWnd, id, text); }
  void ShowItem(int id, bool show) const { ::ShowWindow(Item(id), show ? SW_SHOW : SW_HIDE); }
  void EnableItem(int id, bool enable) const { ::EnableWindow(Item(id), enable ? TRUE : FALSE); }
  bool IsChecked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED; }
  void SetChecked(int id, bool checked) const { ::CheckDlgButton(m_hWnd, id, checked ? BST_CHECKED : BST_UNCHECKED); }

 protected:
  // Return true when the message was handled; `result` is then the dialog procedure's result.
  virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) = 0;
  // Called after WM_NCDESTROY: the window is gone.
  virtual void OnFinalMessage() {}

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  UINT templateId_;
};

// The thread's message loop. Dialog messages (Tab, Enter, Escape) go to the registered
// modeless dialog. Returns the quit code.
int RunMessageLoop(HWND modelessDialog);
