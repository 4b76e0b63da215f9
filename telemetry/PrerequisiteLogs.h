// The logs a failed VC runtime or .NET setup leaves in the user's temporary folder, which a
// problem report attaches.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

// The entries directly in `folder` (no sub-folders), for "vcredist" and then ".net": an entry
// is taken when its name ends with the pattern, or when its full path (any case) contains the
// pattern, ends in "log", "txt" or "html", and was created less than 25 hours before `now`.
// An entry that matches both patterns is listed twice.
std::vector<std::wstring> FindPrerequisiteLogs(const std::wstring& folder, const FILETIME& now);
// The same search in this user's temporary folder at the current time.
std::vector<std::wstring> FindPrerequisiteLogs();
