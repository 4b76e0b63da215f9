// The programs the installer starts from the system (cmd, icacls, msiexec ...), always by their
// full path in the system folder: a bare name would be looked up in the current folder and the
// PATH first, where anybody may have put a file of that name for the elevated installer to run.
#pragma once
#include <string>

// "<system folder>\<fileName>", e.g. C:\windows\system32\cmd.exe. Empty when the system folder
// cannot be read (the caller then starts nothing).
std::wstring SystemProgramPath(const std::wstring& fileName);
