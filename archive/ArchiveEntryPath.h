// Where an archive entry may be written. Entry names come from untrusted files: a name that is
// absolute, carries a drive or stream colon, or climbs out with ".." must never reach the disk.
#pragma once
#include <string>

// Forward slashes become backslashes (zip names use '/').
std::wstring ToBackslashes(std::wstring name);

// True when `name` (backslash form) stays inside any folder it is joined to.
bool IsSafeEntryName(const std::wstring& name);

// The full path of `name` inside `outputFolder`, resolved by the system's own path rules.
// False (and `target` empty) when the name is unsafe or resolves outside the folder.
bool ResolveEntryTarget(const std::wstring& outputFolder, const std::wstring& name, std::wstring& target);
