// Starting programs for the person at the desktop. The installer runs elevated; what it starts
// for the user (the shell, the hub, the hub's uninstall page) should run with the desktop
// shell's own token, with an elevated start as the fallback.
#pragma once
#include <string>

// Ends every running shell process and starts the shell again. False only when the installer's
// own session id cannot be read; a shell that could not be started is logged, still true.
bool RestartExplorer();

// Starts `commandLine` with the token of the process that owns the desktop's shell window.
// False (logged) when there is no shell window, no token or the process cannot be created.
bool RunUnelevatedProcess(const std::wstring& commandLine);

// Starts an installed application for the user: unelevated when possible, elevated otherwise.
// A path that is empty or not an existing file does nothing. The hub's launcher gets the
// web page's hand-off (run settings) as its arguments when there is one.
void LaunchApplication(const std::wstring& path);

// The launcher's arguments for a hand-off: --ns-arguments= and a JSON object whose quotes are
// escaped for the command-line parser. The values pass through JsonCommandLineText.
std::wstring HandoffLaunchArguments(const std::wstring& appName, const std::wstring& usecaseId,
                                    const std::wstring& startApp);
// A value for that JSON object. The hand-off comes from the clipboard, so quotes, backslashes,
// blanks and control characters are written as JSON \u escapes: the value can then neither end
// the JSON string nor the command-line argument, and the launcher's JSON parser still reads
// the original text.
std::wstring JsonCommandLineText(const std::wstring& value);

// Opens the hub's uninstall and clean-up page, when the hub is installed.
void OpenUninstallCenter();

// The shell program RestartExplorer ends and starts ("explorer.exe"). Tests name a stand-in by
// its full path, so that the real shell of the test desktop survives; empty restores it.
void SetShellProgramForTesting(const std::wstring& program);
