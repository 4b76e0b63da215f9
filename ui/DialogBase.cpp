/*
 * Runs the thread's message loop, which offers each queued message to the registered filters,
 * newest first, before translating and dispatching it, and runs idle handlers whenever the queue
 * is empty. A subclassed control is found through a window property that holds its object, so one
 * shared window procedure can route messages to OnMessage and undo the subclass on WM_NCDESTROY. A
 * dialog carries its object in DWLP_USER from WM_INITDIALOG on. The dialog procedure reflects
 * owner-draw notifications to subclassed controls, passes everything else to OnMessage, and turns
 * the result into the form the dialog manager expects.
 */
#include "ui/DialogBase.h"

#include <algorithm>

namespace {

// The property under which each subclassed window holds its CWindowSubclass pointer; a window that
// already has it cannot be subclassed a second time.
const wchar_t kSubclassProperty[] = L"TavoWindowSubclass";

// The modeless main window's keyboard, handled as a dialog's.
class DialogKeyboardFilter : public CMessageFilter {
 public:
  explicit DialogKeyboardFilter(HWND dialog) : dialog_(dialog) {}
  bool PreTranslateMessage(MSG* msg) override {
    // The IsWindow check lets the filter outlive its dialog: once the window is destroyed,
    // messages go on to normal translation and dispatch.
    return dialog_ && ::IsWindow(dialog_) && ::IsDialogMessageW(dialog_, msg);
  }

 private:
  HWND dialog_;
};

}  // namespace

// ---- message loop

void CMessageLoop::AddMessageFilter(CMessageFilter* filter) { filters_.push_back(filter); }
void CMessageLoop::RemoveMessageFilter(CMessageFilter* filter) {
  // Erase-remove drops every registration of the filter; removing one that was never added changes
  // nothing.
  filters_.erase(std::remove(filters_.begin(), filters_.end(), filter), filters_.end());
}
void CMessageLoop::AddIdleHandler(CIdleHandler* handler) { idle_.push_back(handler); }
void CMessageLoop::RemoveIdleHandler(CIdleHandler* handler) {
  idle_.erase(std::remove(idle_.begin(), idle_.end(), handler), idle_.end());
}

void CMessageLoop::RunIdleHandlers() {
  // A handler may remove itself while it runs: walk a copy.
  std::vector<CIdleHandler*> handlers = idle_;
  // A handler removed by an earlier handler during this walk is skipped rather than called.
  for (CIdleHandler* handler : handlers)
    if (std::find(idle_.begin(), idle_.end(), handler) != idle_.end()) handler->OnIdle();
}

void CMessageLoop::Dispatch(MSG& msg) {
  // Filters are walked on a copy, last added first; one removed by an earlier filter during the
  // walk is skipped. The first that returns true consumes the message, so it is neither translated
  // nor dispatched.
  std::vector<CMessageFilter*> filters = filters_;
  for (auto it = filters.rbegin(); it != filters.rend(); ++it) {
    if (std::find(filters_.begin(), filters_.end(), *it) == filters_.end()) continue;
    if ((*it)->PreTranslateMessage(&msg)) return;
  }
  ::TranslateMessage(&msg);
  ::DispatchMessageW(&msg);
}

int CMessageLoop::Run() {
  MSG msg;
  while (true) {
    // Peeking without removing only tests whether the queue is empty; the idle handlers then run
    // once before GetMessage blocks for the next message.
    if (!::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) RunIdleHandlers();
    BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(msg.wParam);
    // GetMessage returns -1 on failure and 0 for WM_QUIT, so the two ends of the loop are told
    // apart.
    if (got == -1) return -1;
    Dispatch(msg);
  }
}

CMessageLoop& ThreadMessageLoop() {
  // Each thread gets its own loop, created on the first call and destroyed when that thread ends.
  thread_local CMessageLoop loop;
  return loop;
}

int RunMessageLoop(HWND modelessDialog) {
  DialogKeyboardFilter keyboard(modelessDialog);
  CMessageLoop& loop = ThreadMessageLoop();
  // The filter lives in this stack frame, so it must be removed before the function returns.
  loop.AddMessageFilter(&keyboard);
  int code = loop.Run();
  loop.RemoveMessageFilter(&keyboard);
  return code;
}

// ---- subclassed controls

CWindowSubclass::~CWindowSubclass() { Unsubclass(); }

bool CWindowSubclass::Subclass(HWND window) {
  // Refuses a null window, an object that already has a window, and a window that any object
  // already subclasses.
  if (!window || m_hWnd || ::GetPropW(window, kSubclassProperty)) return false;
  ::SetPropW(window, kSubclassProperty, this);
  original_ = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWindowSubclass::WindowProc)));
  // SetWindowLongPtr returns the previous procedure; zero means the swap failed, so the property
  // is taken back.
  if (!original_) {
    ::RemovePropW(window, kSubclassProperty);
    return false;
  }
  m_hWnd = window;
  return true;
}

void CWindowSubclass::Unsubclass() {
  if (!m_hWnd) return;
  // When the window is already gone, only the object's fields are cleared.
  if (::IsWindow(m_hWnd)) {
    ::SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original_));
    ::RemovePropW(m_hWnd, kSubclassProperty);
  }
  m_hWnd = nullptr;
  original_ = nullptr;
}

CWindowSubclass* CWindowSubclass::FromHandle(HWND window) {
  return window ? static_cast<CWindowSubclass*>(::GetPropW(window, kSubclassProperty)) : nullptr;
}

LRESULT CWindowSubclass::DefaultProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::CallWindowProcW(original_, m_hWnd, message, wParam, lParam);
}

LRESULT CALLBACK CWindowSubclass::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CWindowSubclass* self = FromHandle(window);
  // A window without the property falls back to the default window procedure.
  if (!self) return ::DefWindowProcW(window, message, wParam, lParam);
  LRESULT result = 0;
  // WM_NCDESTROY is the window's last message. The original procedure is saved before Unsubclass
  // clears it, and the control's own procedure still receives the message; OnMessage never sees
  // it.
  if (message == WM_NCDESTROY) {
    WNDPROC original = self->original_;
    self->Unsubclass();
    return ::CallWindowProcW(original, window, message, wParam, lParam);
  }
  if (self->OnMessage(message, wParam, lParam, result)) return result;
  return self->DefaultProc(message, wParam, lParam);
}

// ---- dialogs

CDialogBase::~CDialogBase() {
  // The object link is cleared before DestroyWindow, so the messages sent during destruction find
  // no object and return FALSE, and OnFinalMessage is not called.
  if (m_hWnd && ::IsWindow(m_hWnd)) {
    ::SetWindowLongPtrW(m_hWnd, DWLP_USER, 0);
    ::DestroyWindow(m_hWnd);
  }
}

HWND CDialogBase::Create(HWND owner) {
  return ::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId_), owner, DialogProc,
                              reinterpret_cast<LPARAM>(this));
}

HWND CDialogBase::CreateIndirect(const DLGTEMPLATE* dialogTemplate, HWND owner) {
  return ::CreateDialogIndirectParamW(::GetModuleHandleW(nullptr), dialogTemplate, owner, DialogProc,
                                      reinterpret_cast<LPARAM>(this));
}

INT_PTR CDialogBase::DoModal(HWND owner) {
  return ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId_), owner, DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

std::wstring CDialogBase::ItemText(int id) const {
  HWND item = Item(id);
  int length = item ? ::GetWindowTextLengthW(item) : 0;
  // The buffer has room for the terminator, and the resize then drops it; a missing item gives an
  // empty string.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  if (length > 0) ::GetWindowTextW(item, &text[0], length + 1);
  text.resize(static_cast<size_t>(length > 0 ? length : 0));
  return text;
}

void CDialogBase::CenterWindow() const {
  RECT self{}, area{};
  ::GetWindowRect(m_hWnd, &self);
  HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
  // The owner counts only when it is visible and not minimised; otherwise the screen's work area
  // is used.
  if (owner && ::IsWindowVisible(owner) && !::IsIconic(owner)) {
    ::GetWindowRect(owner, &area);
  } else {
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  }
  int width = self.right - self.left, height = self.bottom - self.top;
  // Work area 0 to 1920 and a width of 600 give x = 660; a window larger than the area gets a
  // negative offset and overhangs both sides.
  int x = area.left + ((area.right - area.left) - width) / 2;
  int y = area.top + ((area.bottom - area.top) - height) / 2;
  ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK CDialogBase::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CDialogBase* self;
  if (message == WM_INITDIALOG) {
    // WM_INITDIALOG carries the object passed to Create, CreateIndirect or DoModal, and storing it
    // in DWLP_USER serves every later message. Messages that arrive before it, such as WM_SETFONT,
    // find no object and get FALSE.
    self = reinterpret_cast<CDialogBase*>(lParam);
    self->m_hWnd = window;
    ::SetWindowLongPtrW(window, DWLP_USER, lParam);
  } else {
    self = reinterpret_cast<CDialogBase*>(::GetWindowLongPtrW(window, DWLP_USER));
  }
  if (!self) return FALSE;

  // Controls that draw themselves get their owner-draw notifications back.
  if (message == WM_DRAWITEM && wParam != 0) {
    auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
    if (CWindowSubclass::FromHandle(item->hwndItem)) {
      ::SendMessageW(item->hwndItem, kReflectedDrawItem, wParam, lParam);
      ::SetWindowLongPtrW(window, DWLP_MSGRESULT, TRUE);
      return TRUE;
    }
  }

  LRESULT result = 0;
  bool handled = self->OnMessage(message, wParam, lParam, result);
  // OnMessage sees WM_NCDESTROY first; then the link is cut so no later message reaches the
  // object, and nothing touches the object after OnFinalMessage.
  if (message == WM_NCDESTROY) {
    ::SetWindowLongPtrW(window, DWLP_USER, 0);
    self->m_hWnd = nullptr;
    self->OnFinalMessage();
    return FALSE;
  }
  if (!handled) return FALSE;
  switch (message) {
    // These return their value directly instead of through DWLP_MSGRESULT.
    case WM_INITDIALOG:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
      return static_cast<INT_PTR>(result);
  }
  ::SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
  return TRUE;
}
