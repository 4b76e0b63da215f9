// The run's working folder: %TEMP%\TavoInstaller\<installId>. It holds the log, the
// downloaded manifest and the downloaded components.
#pragma once
#include <windows.h>

#include <string>

#include "common/UniqueHandle.h"

std::wstring RunWorkFolder();
// Creates the folder with its parents; true when it exists afterwards.
bool CreateRunWorkFolder();

// One run per install id at a time: two runs with the same id share the working folder, its
// manifest and its downloads. Waits up to `timeoutMs` for a run with the same id to end; an
// invalid handle when it did not end in time (or the lock could not be made). The lock lasts as
// long as the handle.
UniqueHandle LockRunWorkFolder(const std::wstring& installId, DWORD timeoutMs);
// How long a second run waits for the first: 10 minutes, or the milliseconds given in the
// environment variable TAVO_SAME_ID_WAIT_MS (tests).
DWORD RunWorkFolderWaitMs();

// The user's temporary folder without its trailing backslash; empty when unknown.
std::wstring TempFolder();
