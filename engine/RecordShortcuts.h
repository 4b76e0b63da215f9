// The shortcuts of an unpacked archive product: desktop and Start-menu links to its programs
// and internet shortcuts, as its manifest record asks.
#pragma once
#include <string>
#include <vector>

#include "manifest/InstallStep.h"

// Creates the record's shortcuts after its archive was unpacked into `installFolder`.
// `topFolders` are the archive's top-level folders in their order (an empty entry stands for
// the install folder itself). Targets and icons are looked for below each top folder in turn;
// a target outside the install folder, or found under none of them, makes no link.
// `noDesktopShortcut` is the run's /nodesktopshortcut switch.
void CreateRecordShortcuts(const InstallData& record, const std::wstring& installFolder,
                           const std::vector<std::wstring>& topFolders, bool noDesktopShortcut);
