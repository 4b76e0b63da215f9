// The LAN connection's manual proxy as WinINet sees it; the libcurl road reads it just before
// each fallback transfer.
#include <windows.h>
#include <wininet.h>

#include <mutex>

#include "common/InstallLog.h"
#include "common/Registry.h"
#include "common/TextConvert.h"
#include "net/ProxyResolver.h"

namespace {

std::mutex g_lanProxyLock;
std::string g_lanProxyServer;

}  // namespace

std::string LanProxyServer() {
  std::lock_guard<std::mutex> lock(g_lanProxyLock);
  return g_lanProxyServer;
}

void ReadLanProxyServer() {
  std::string found;
  // Asking WinINet costs tens of milliseconds (under Wine up to 190 on the first call); a proxy
  // that is switched off needs no answer.
  DWORD enable = 0;
  const bool enabled =
      ReadRegDword(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                   L"ProxyEnable", enable) &&
      enable != 0;
  INTERNET_PER_CONN_OPTIONA options[2] = {};
  options[0].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
  options[1].dwOption = INTERNET_PER_CONN_FLAGS;
  INTERNET_PER_CONN_OPTION_LISTA list = {};
  list.dwSize = sizeof(list);
  list.pszConnection = nullptr;  // the LAN connection
  list.dwOptionCount = 2;
  list.pOptions = options;
  DWORD size = sizeof(list);
  if (enabled && ::InternetQueryOptionA(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, &size)) {
    if (options[0].Value.pszValue && *options[0].Value.pszValue) {
      found = options[0].Value.pszValue;
    } else {
      LogDebug(L"%s", L"ProxyEnable is on but proxy server value is empty.");
    }
    if (options[0].Value.pszValue) ::GlobalFree(options[0].Value.pszValue);
  }
  {
    std::lock_guard<std::mutex> lock(g_lanProxyLock);
    g_lanProxyServer = found;
  }
  if (!found.empty()) LogDebug(L"Proxy: %s", AnsiToWide(found).c_str());
}
