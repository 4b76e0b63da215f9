// The archive worker: installs one zip product (an install step of InstallType 3) into its
// folder — location, version check, removal of the previous copy, unpacking, configuration
// scripts and packages, uninstall registration, shortcuts — and reports with WM_SETUP_DONE
// (wParam 0, or 2 when a configuration script failed; lParam 0, -1, or the 7-Zip result).
#pragma once
#include <windows.h>

#include <string>

// Thread entry; `param` is a WorkerStart made by StartWorkerThread.
DWORD WINAPI UnzipThreadProc(void* param);
