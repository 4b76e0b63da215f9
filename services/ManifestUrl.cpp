#include "services/ManifestUrl.h"

#include "common/RunSettings.h"
#include "common/StringUtil.h"
#include "common/TextConvert.h"
#include "services/ServerSettings.h"
#include "system/FileHelpers.h"
#include "system/WindowsInfo.h"

const wchar_t kInstallerVersion[] = L"3.0.3.17";

namespace {

// The id passes the folder-name check with characters that end the path ("#", "?"), start
// another query member ("&") or escape ("%"): every byte of its UTF-8 form but the unreserved
// ones is sent as %XX.
std::wstring EscapedPathSegment(const std::wstring& text) {
  static const wchar_t kHex[] = L"0123456789ABCDEF";
  std::wstring out;
  for (unsigned char byte : WideToUtf8(text)) {
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (unreserved) {
      out += static_cast<wchar_t>(byte);
    } else {
      out += L'%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

}  // namespace

std::wstring ManifestUrl(const std::wstring& origin, const std::wstring& installId, bool is64BitWindows,
                         const std::wstring& exePath) {
  std::wstring id = installId.substr(0, installId.find(L'_'));
  std::wstring url = origin + L"/api/install/" + EscapedPathSegment(id) +
                     (is64BitWindows ? L"?arch=x64&instver=" : L"?instver=") + kInstallerVersion;
  if (EndsWithNoCase(exePath, L"-testing.exe")) url += L"&test=2";
  return url;
}

std::wstring ManifestUrlForThisRun() {
  return ManifestUrl(AccountServerOrigin(), Settings().installId, Is64BitWindows(), ExecutablePath());
}
