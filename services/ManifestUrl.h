// The account server's manifest address for an installer run.
#pragma once
#include <string>

// The installer's own version, sent with every manifest request.
extern const wchar_t kInstallerVersion[];

// origin + "/api/install/" + id (cut before its first "_", percent-escaped) + "?arch=x64&instver=" (64-bit
// Windows) or "?instver=", the version, and "&test=2" when `exePath` ends in "-testing.exe".
std::wstring ManifestUrl(const std::wstring& origin, const std::wstring& installId, bool is64BitWindows,
                         const std::wstring& exePath);
// The same for this process and run.
std::wstring ManifestUrlForThisRun();
