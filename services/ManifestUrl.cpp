#include "services/ManifestUrl.h"

#include "common/RunSettings.h"
#include "common/StringUtil.h"
#include "services/ServerSettings.h"
#include "system/FileHelpers.h"
#include "system/WindowsInfo.h"

const wchar_t kInstallerVersion[] = L"3.0.3.17";

std::wstring ManifestUrl(const std::wstring& origin, const std::wstring& installId, bool is64BitWindows,
                         const std::wstring& exePath) {
  std::wstring id = installId.substr(0, installId.find(L'_'));
  std::wstring url = origin + L"/api/install/" + id + (is64BitWindows ? L"?arch=x64&instver=" : L"?instver=") +
                     kInstallerVersion;
  if (EndsWithNoCase(exePath, L"-testing.exe")) url += L"&test=2";
  return url;
}

std::wstring ManifestUrlForThisRun() {
  return ManifestUrl(AccountServerOrigin(), Settings().installId, Is64BitWindows(), ExecutablePath());
}
