// Folders that no product removal may delete: their content belongs to more than one product
// (or to Windows and its users). Install locations come from the registry and from manifests,
// which anyone with administrator rights — or a damaged earlier install — may have written.
#pragma once
#include <string>

// True for a drive root or share root, the program files folders themselves (32- and 64-bit,
// and their common-files folders), the Windows folder and its system folders, the folder that
// holds the user profiles and any profile root directly in it, and paths that cannot be
// resolved. The path is resolved first ("." and ".." and relative forms count as what they name).
bool IsProtectedFolder(const std::wstring& folder);
