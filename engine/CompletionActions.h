// What the end of a run does besides showing it: the hub's settings file kept in step with the
// install folder, the installed application started, the page opened after the window goes.
#pragma once
#include <string>

#include "manifest/InstallStep.h"

// The maker's site, which the closing pages are on.
extern const wchar_t kMakerSite[];

// The hub reads its install folder from its own settings file (common application data): when
// that file is a JSON object with a string "installPath", the member becomes `installFolder`.
void KeepHubSettingsInStep(const std::wstring& installFolder);

// The page opened after a finished run: in uninstall mode only for the content, theme and
// common components (empty otherwise); after an installation the manifest's success page, else
// the maker's.
std::wstring CompletionPage(bool uninstalling, const std::wstring& uninstallTarget, const ManifestHeader& header);
// The page opened when the user closes a run that was under way or failed.
std::wstring CancelledRunPage();

// The completion action of an installation: starts the installed application (nothing when the
// manifest names none that exists).
void LaunchAfterInstallation(const ManifestHeader& header, const std::wstring& installFolder);
