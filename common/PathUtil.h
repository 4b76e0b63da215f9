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

// A name that stands for one file in a folder, whatever the file system: not empty, not "." or
// "..", no separator, drive, wildcard or control character, no trailing dot or blank (Windows
// would drop them and name another file), no device name ("CON", "NUL", "COM1.exe" ...), at
// most 255 characters.
bool IsPlainFileName(const std::wstring& name);

// A relative path that stays below the folder it is joined to: one or more plain names (as
// above) separated by "\" or "/".
bool IsRelativePathBelow(const std::wstring& path);
