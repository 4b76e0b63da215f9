// Path text: joining a folder and a name, and splitting a path into parent and leaf.
#pragma once
#include <string>
#include <utility>

// folder + "\" + name with "." and ".." resolved, as the shell's path-append does. The result
// fits MAX_PATH; when it would not, the result is empty (and logged) rather than a shortened
// path that names something else.
std::wstring PathJoin(const std::wstring& folder, const std::wstring& name);

// (parent up to and including the last backslash, leaf), ignoring one trailing backslash.
// Without a backslash: (path, "").
std::pair<std::wstring, std::wstring> SplitParentLeaf(const std::wstring& path);

// The absolute form of `path` by the system's own rules ("." and ".." resolved, relative forms
// taken against the current folder); empty when it cannot be formed.
std::wstring FullPath(const std::wstring& path);

// True for a name the platform takes as a device rather than a file (CON, PRN, AUX, NUL, COM0-9,
// LPT0-9, CONIN$, CONOUT$), with or without an extension: "NUL.exe" is the null device.
bool IsDeviceName(const std::wstring& name);

// A single plain name for a file or folder: not empty, at most `maxLength` characters, no
// separators, drive or stream colons, wildcards, quotes or control characters, not "." or "..",
// not ending in a dot or a space (the platform drops them), and not a device name.
bool IsPlainName(const std::wstring& name, size_t maxLength = 255);

// A relative path that stays below the folder it is joined to: one or more plain names (as
// above) separated by "\\" or "/".
bool IsRelativePathBelow(const std::wstring& path);
