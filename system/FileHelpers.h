// Stateless file, folder, process and text operations shared by the install workers.
// None of them shows a message; failures are results.
#pragma once
#include <windows.h>

#include <string>

#include "common/FileBasics.h"
#include "common/PathUtil.h"
#include "common/StringUtil.h"
#include <string_view>
#include <utility>
#include <vector>

// Creates the folder with every missing parent. True when it exists afterwards.
bool CreateFolderTree(const std::wstring& folder);

// False for an empty text or a drive root (with or without trailing slashes): removing those
// would take a whole drive or the current folder with it.
bool IsSafeToDelete(const std::wstring& path);

// Removes a file or a folder with its content, clearing read-only attributes first.
// Links inside the tree are removed, never followed. Failures are ignored.
void DeleteTree(const std::wstring& path);

// Removes a folder (or file) with increasing force: the shell, "rmdir /s/q", then DeleteTree
// repeated for about three seconds. What cannot be removed stays.
void DeleteFolder(const std::wstring& path);

// What is left of `path` (a file, or a folder tree: its files first, then its folders from the
// deepest up) is scheduled for deletion at the next restart of the computer, each path logged.
// Returns the number of paths scheduled; 0 when nothing is left or the system refused.
int ScheduleDeletionAtRestart(const std::wstring& path);

// Runs `script` through cmd.exe hidden and waits for it; the exit code, the still-active code
// (259) when it outlives the wait, or -1 when it could not be started.
int RunScript(const std::wstring& script, const std::wstring& arguments);
// Runs a program with its default verb hidden and waits for it; same results as RunScript.
int RunProgram(const std::wstring& program, const std::wstring& arguments);
// Runs `command` as cmd.exe /c "<command>", hidden. With `wait`: waits up to 30 s, logs the
// parameter text with the exit code and returns that code (259 when it is still running).
// Without: logs the start and returns 1. -1 (logged with the system error) when it cannot start.
int RunCommand(const std::wstring& command, bool wait);

// Starts regsvr32 elevated ("runas") with "/s" (or "/u /s" when `registering` is false) and the
// quoted path, waiting at most `waitMs` for it (0: not at all). False when the path is empty or
// regsvr32 could not be started.
bool StartComRegistration(const std::wstring& path, bool registering, DWORD waitMs = 0);

// How long RunScript and RunProgram wait (180 s). Tests shorten it; 0 restores the default.
void SetProcessWaitLimitForTesting(DWORD milliseconds);
DWORD ProcessWaitLimit();

// Appends to `found` the paths below `start` (depth levels: the start folder and depth-1 levels
// of sub-folders) whose names end with `ending`. With `checkStart` set and `start` an existing
// file, only that file is tested.
void FindFiles(const std::wstring& start, const std::wstring& ending, int depth, bool checkStart,
               std::vector<std::wstring>& found);

// Total size in bytes of the files below `folder`, all sub-folders included. Folder links are
// not followed (a link back to a parent would never end). 0 for a missing folder.
unsigned long long FolderTreeSize(const std::wstring& folder);

// "a.b.c.d" from the fixed part of the version resource; empty when there is none.
std::wstring FileVersionText(const std::wstring& path);

// Compares dotted versions piece by piece as numbers: -1, 0 or 1. Equal leading pieces give 1
// only when `a` has more pieces ("3.0.3.17" vs "3.0.3" is 1, the reverse 0).
int VersionCompare(const std::wstring& a, const std::wstring& b);

// The path whose file has the latest creation time (the later one on ties); files that cannot
// be opened are skipped. Empty when none qualifies.
std::wstring NewestByCreationTime(const std::vector<std::wstring>& paths);

// What the whole-file readers take at most: such files come from packages and the network.
constexpr size_t kMaxTextFileBytes = 16u * 1024 * 1024;

// Replaces the file at `path` with `bytes` so that no reader ever sees part of them: they are
// written to a new file beside it, flushed, and renamed over it. False, with the system's error
// code in `error` and no temporary file left behind, when any of that fails; the file at `path`
// is then as it was.
bool ReplaceFileWhole(const std::wstring& path, const std::string& bytes, unsigned long& error);

// The whole file as bytes. False when it cannot be opened or read to its end, or is larger
// than `maxBytes` (logged).
bool ReadFileBytes(const std::wstring& path, std::string& bytes, size_t maxBytes = kMaxTextFileBytes);

// The whole file decoded from UTF-8 (a leading byte-order mark dropped); empty when unreadable
// or larger than kMaxTextFileBytes (logged).
std::wstring ReadUtf8TextFile(const std::wstring& path);

// True when a sub-folder can be created (and is removed again) in `folder`.
bool IsFolderWritable(const std::wstring& folder);

// 8 characters from [a-z0-9], freshly seeded from the system's random source.
std::wstring RandomSuffix();

// <Program Files (32-bit installer)>\Tavo\TavoInstaller, where the permanent copy lives.
std::wstring InstallerFolder();
// Full path of the running executable (any length).
std::wstring ExecutablePath();

// 32 random bits from the system's generator (clock and process bits when that fails): for
// names and waits, not for secrets.
unsigned int RandomSeed();
