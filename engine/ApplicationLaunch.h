// Starting the installed application at the end of an installation: by its launch id, or by
// its file name below the shared component's folder (or the install folder).
#pragma once
#include <string>

// The shared component's install folder (its uninstall entry's "InstallLocation"); empty when
// it cannot be read or is longer than a path may be (259 characters).
std::wstring CommonFolder();

// `launchId` (> 0 to be looked up) and `launchFile` (empty for none) come from the manifest or
// the hub; `installFolder` is the folder chosen for this installation. Does nothing when
// neither finds an existing file.
void LaunchInstalledApplication(int launchId, const std::wstring& launchFile, const std::wstring& installFolder);
