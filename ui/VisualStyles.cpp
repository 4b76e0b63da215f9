/*
 * The activation context comes from the exe's visual-styles manifest resource. It is created once
 * per process and activated at most once per thread; the cookie is dropped because it is never
 * deactivated.
 */
#include "ui/VisualStyles.h"

#include <windows.h>
#include <commctrl.h>

#include <string>

#include "resources/resource.h"
#include "system/FileHelpers.h"

namespace {

// Made once per process, kept until it ends (each UI thread activates it for its lifetime).
HANDLE VisualStylesContext() {
  static HANDLE context = [] {
    const std::wstring path = ExecutablePath();
    // This returns the same value that CreateActCtxW returns on failure, so callers test only
    // INVALID_HANDLE_VALUE.
    if (path.empty()) return INVALID_HANDLE_VALUE;
    ACTCTXW description{};
    description.cbSize = sizeof(description);
    description.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
    description.lpSource = path.c_str();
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
  // The flag is set before activating, so a failed context is not tried again on this thread.
  active = true;
  HANDLE context = VisualStylesContext();
  ULONG_PTR cookie = 0;
  if (context != INVALID_HANDLE_VALUE) ::ActivateActCtx(context, &cookie);
}

void RegisterCommonControls() {
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_BAR_CLASSES};
  ::InitCommonControlsEx(&controls);
}
