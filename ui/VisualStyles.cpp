#include "ui/VisualStyles.h"

#include <windows.h>
#include <commctrl.h>

#include "resources/resource.h"

namespace {

// Made once per process, kept until it ends (each UI thread activates it for its lifetime).
HANDLE VisualStylesContext() {
  static HANDLE context = [] {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return INVALID_HANDLE_VALUE;
    ACTCTXW description{};
    description.cbSize = sizeof(description);
    description.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
    description.lpSource = path;
    description.hModule = ::GetModuleHandleW(nullptr);
    description.lpResourceName = MAKEINTRESOURCEW(IDR_VISUAL_STYLES);
    return ::CreateActCtxW(&description);
  }();
  return context;
}

}  // namespace

void UseVisualStyles() {
  static thread_local bool active = false;
  if (active) return;
  active = true;
  HANDLE context = VisualStylesContext();
  ULONG_PTR cookie = 0;
  if (context != INVALID_HANDLE_VALUE) ::ActivateActCtx(context, &cookie);
}

void RegisterCommonControls() {
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_BAR_CLASSES};
  ::InitCommonControlsEx(&controls);
}
