// The run's single diagnostic log. Every line goes to the log file (UTF-16LE, no BOM) and to
// the debugger output. Writers on any thread; no lock (one write call per line).
#pragma once
#include <string>

void LogDebug(const wchar_t* format, ...);
void LogInfo(const wchar_t* format, ...);
void LogError(const wchar_t* format, ...);

namespace InstallLog {
// Chooses "<yy_mm_dd_hh-MMAM>.Log" (or "...-N.Log") in `folder`, creates it and keeps the
// handle. The folder must exist. Returns false when the file could not be created.
bool OpenLogFile(const std::wstring& folder);
// The administrator's log file (/log): opened for appending (its folder must exist), shared
// with other writers, and kept for the rest of the run: OpenLogFile then leaves it in place.
// False, with the system's error code in `error`, when it cannot be opened for writing.
bool UseLogFile(const std::wstring& path, unsigned long& error);
void CloseLogFile();
// Full path of the current (or last) log file; empty before OpenLogFile.
std::wstring LogFilePath();
// "<time text>_ISM.Log" in the same folder: the log path handed to setups.
std::wstring SetupLogFilePath();
// The time text of a log name for the current local time ("%y_%m_%d_%I-%M%p").
std::wstring LogTimeText();
}  // namespace InstallLog
