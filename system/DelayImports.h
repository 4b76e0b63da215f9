#pragma once

// The system DLLs that are not KnownDLLs (wininet, winhttp, version, crypt32, bcrypt, comctl32,
// wtsapi32) are not in the exe's import table: each of their functions is looked up on
// its first call, from the DLL in the system folder only (see scripts/gen-delay-imports.py).
// A DLL of the same name beside the installer is never loaded.

// Called when a function cannot be found: with the DLL's and the function's names. The process
// ends after it returns (there is nothing sound to hand back to a caller that expects the
// function to have run). The default handler only ends the process; the program sets one that
// logs first.
using DelayImportFailureHandler = void (*)(const wchar_t* dll, const char* function);
void SetDelayImportFailureHandler(DelayImportFailureHandler handler);

// The exit code of a process that could not resolve a system function.
constexpr unsigned kDelayImportFailureExitCode = 0xC0000135;  // STATUS_DLL_NOT_FOUND
