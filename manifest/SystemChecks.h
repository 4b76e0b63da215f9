// Questions about this computer that decide which prerequisites are installed and which items
// apply: version comparison, installed VC runtimes and .NET Framework, 64-bit Windows, the
// Windows version, and installed Windows updates. All are synchronous and keep no state.
#pragma once
#include <string>

#include "system/WindowsInfo.h"

// Is version `installed` at least version `required`? Pieces are split at every "." and
// compared as decimal numbers; with equal common pieces, the longer version wins, so
// "1.2.3.0" is at least "1.2.3" but not the other way round.
bool VersionAtLeast(const std::wstring& installed, const std::wstring& required);

// The "Version" text under HKLM\<keyPath> (installer's own registry view) is at least `minimum`.
// `is32Bit` is logged only.
bool RuntimeRegistryCurrent(const std::wstring& keyPath, const std::wstring& minimum, bool is32Bit);

// The file version of <system folder>\<fileName> is at least `minimum`. A 32-bit runtime on
// 64-bit Windows is looked for in the 32-bit system folder, everything else in the system folder.
bool RuntimeFileCurrent(bool is32Bit, const std::wstring& fileName, const std::wstring& minimum);

// The DWORD "Release" under HKLM\<keyPath> is at least `minimumRelease` (decimal text).
bool DotNetCurrent(const std::wstring& keyPath, const std::wstring& minimumRelease);

// Windows reports the update `hotfixId` (e.g. "KB2919355") as installed (WMI).
bool HotfixInstalled(const std::wstring& hotfixId);
