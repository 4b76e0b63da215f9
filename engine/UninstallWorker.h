// The uninstall worker: removes one archive-installed product (an Uninstall step) — its uninstall
// entry and bookkeeping, its own configuration scripts and packages in uninstall form, its
// folder, the installer's folder when no product is left, and empty "Tavo" parents — and reports
// with WM_SETUP_DONE (wParam 0; lParam 0, or -1 when the uninstall entry could not be removed).
#pragma once
#include <windows.h>

#include <string>

// Thread entry; `param` is a WorkerStart made by StartWorkerThread.
DWORD WINAPI UninstallThreadProc(void* param);

// Why `location` (an "InstallLocation" read from the registry) must not be deleted: it is empty,
// not an absolute path, not an existing folder, a link, or a drive root, system, program-files
// or profile folder. Empty text when the location may be deleted.
std::wstring UnsafeUninstallLocationReason(const std::wstring& location);

// Removes `folder`'s empty parents (starting with `folder` itself when it is an existing empty
// folder), at most three, while their paths contain "Tavo" or "tavo".
void RemoveEmptyTavoParents(const std::wstring& folder);
