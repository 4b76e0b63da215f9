// Proxy decisions through WinHTTP: the IE configuration, PAC evaluation, and PAC downloads.
#include <windows.h>
#include <winhttp.h>

#include <vector>

#include "common/InstallLog.h"
#include "common/TextConvert.h"
#include "common/UniqueHandle.h"
#include "net/HttpUrl.h"
#include "net/ProxyResolver.h"
#include "net/WinHttpHandle.h"

namespace {

const wchar_t kPacAgent[] = L"TavoPAC/1.0";
// The same limit applies to the resolve, connect, send and receive steps of a PAC download.
constexpr int kPacTimeoutMs = 5000;

// A string WinHTTP allocated; freed with GlobalFree.
class WinHttpString {
 public:
  WinHttpString() = default;
  ~WinHttpString() { reset(); }
  WinHttpString(const WinHttpString&) = delete;
  WinHttpString& operator=(const WinHttpString&) = delete;
  // Frees any string already held before handing out the slot, so filling it twice does not leak
  // the first string.
  LPWSTR* receive() {
    reset();
    return &text_;
  }
  void reset() {
    if (text_) ::GlobalFree(text_);
    text_ = nullptr;
  }
  // False for both a null and an empty string; the proxy decisions treat either one as "not set".
  bool present() const { return text_ && *text_; }
  std::wstring str() const { return text_ ? std::wstring(text_) : std::wstring(); }
  const wchar_t* c_str() const { return text_; }
  // Used only for logging, where a null string is shown as "(null)".
  const wchar_t* orNull() const { return text_ ? text_ : L"(null)"; }

 private:
  LPWSTR text_ = nullptr;
};

struct IeProxyConfig {
  BOOL autoDetect = FALSE;
  WinHttpString autoConfigUrl;
  WinHttpString proxy;
  WinHttpString proxyBypass;

  // False (with the error code) when the configuration could not be read.
  bool Read(DWORD& error) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config = {};
    if (!::WinHttpGetIEProxyConfigForCurrentUser(&config)) {
      error = ::GetLastError();
      return false;
    }
    // The three strings that WinHTTP allocated now belong to WinHttpString members, which free
    // them with GlobalFree when the config leaves scope.
    autoDetect = config.fAutoDetect;
    *autoConfigUrl.receive() = config.lpszAutoConfigUrl;
    *proxy.receive() = config.lpszProxy;
    *proxyBypass.receive() = config.lpszProxyBypass;
    error = 0;
    return true;
  }
};

// Owns the proxy and bypass strings from WinHttpGetProxyForUrl, so both are freed when the answer
// leaves scope.
struct ProxyAnswer {
  WinHttpString proxy;
  WinHttpString bypass;
};

// WinHttpGetProxyForUrl; on success the answer's strings are owned by `answer`.
bool GetProxyForUrl(HINTERNET session, const std::wstring& url, DWORD flags, DWORD autoDetectFlags,
                    const wchar_t* configUrl, ProxyAnswer& answer, DWORD& error) {
  WINHTTP_AUTOPROXY_OPTIONS options = {};
  options.dwFlags = flags;
  options.dwAutoDetectFlags = autoDetectFlags;
  options.lpszAutoConfigUrl = configUrl;
  // Lets WinHTTP answer an authentication challenge from the PAC server with the current user's
  // credentials.
  options.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info = {};
  if (!::WinHttpGetProxyForUrl(session, url.c_str(), &options, &info)) {
    error = ::GetLastError();
    return false;
  }
  *answer.proxy.receive() = info.lpszProxy;
  *answer.bypass.receive() = info.lpszProxyBypass;
  error = 0;
  return true;
}

// Applies `proxy` as the session's named proxy and logs `reason` + proxy.
void ApplyNamedProxy(HINTERNET session, const std::wstring& proxy, const wchar_t* bypass, const wchar_t* reason) {
  WINHTTP_PROXY_INFO info = {};
  info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
  info.lpszProxy = const_cast<LPWSTR>(proxy.c_str());
  info.lpszProxyBypass = const_cast<LPWSTR>(bypass);
  ::WinHttpSetOption(session, WINHTTP_OPTION_PROXY, &info, sizeof(info));
  LogDebug(L"%s%s", reason, proxy.c_str());
  LogDebug(L"%s", L"Final proxy type: 3");
}

void ApplyNoProxy(HINTERNET session) {
  WINHTTP_PROXY_INFO info = {};
  info.dwAccessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
  ::WinHttpSetOption(session, WINHTTP_OPTION_PROXY, &info, sizeof(info));
  LogDebug(L"%s", L"Final proxy type: 1");
}

void Log(const std::wstring& line) { LogDebug(L"%s", line.c_str()); }

// A PAC script larger than this is refused rather than read into memory.
constexpr size_t kMaxPacScriptBytes = 4 * 1024 * 1024;

// Callers pass the size the script would reach before they append, so no more than 4 MiB is ever
// held.
bool PacScriptTooLarge(size_t size, const std::wstring& where) {
  if (size <= kMaxPacScriptBytes) return false;
  Log(L"PAC script " + where + L" is larger than " + std::to_wstring(kMaxPacScriptBytes) + L" bytes: not used");
  return true;
}

// Reads in 16 KiB blocks until ReadFile returns no bytes. A failing ReadFile ends the loop the
// same way end of file does.
bool ReadWholeFile(const std::wstring& path, std::string& out) {
  UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  char buffer[16384];
  DWORD read = 0;
  while (::ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) {
    if (PacScriptTooLarge(out.size() + read, path)) {
      out.clear();
      return false;
    }
    out.append(buffer, read);
  }
  return true;
}

// Fetches the script with GET over a session that uses no proxy. It returns true even for an empty
// body, which LoadPacScript then refuses.
bool DownloadPacScript(const std::wstring& url, std::string& script) {
  HttpUrl parsed;
  if (!ParseHttpUrl(url, parsed)) return false;
  const std::wstring& host = parsed.host;
  const std::wstring& object = parsed.object;
  const bool secure = parsed.secure;
  const INTERNET_PORT port = parsed.port;

  UniqueWinHttp session(::WinHttpOpen(kPacAgent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return false;
  ::WinHttpSetTimeouts(session.get(), kPacTimeoutMs, kPacTimeoutMs, kPacTimeoutMs, kPacTimeoutMs);
  UniqueWinHttp connection(::WinHttpConnect(session.get(), host.c_str(), port, 0));
  if (!connection) return false;
  UniqueWinHttp request(::WinHttpOpenRequest(connection.get(), L"GET", object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                             WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return false;
  if (!::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !::WinHttpReceiveResponse(request.get(), nullptr)) {
    return false;
  }
  DWORD status = 0;
  DWORD size = sizeof(status);
  // Any status outside 200–299 refuses the script, so an error page is never taken as PAC text.
  if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX) ||
      status < 200 || status > 299) {
    return false;
  }
  for (;;) {
    DWORD available = 0;
    if (!::WinHttpQueryDataAvailable(request.get(), &available) || available == 0) break;
    // The size limit is checked against the announced amount before any of it is read.
    if (PacScriptTooLarge(script.size() + available, url)) {
      script.clear();
      return false;
    }
    std::vector<char> chunk(available);
    DWORD read = 0;
    if (!::WinHttpReadData(request.get(), chunk.data(), available, &read) || read == 0) break;
    script.append(chunk.data(), read);
  }
  return true;
}

// The PAC URL for a decision: the IE configuration's, else the current account's registry
// value, else the explorer user's.
std::wstring FindPacUrlQuietly(IeProxyConfig* config) {
  // The status of each registry read is dropped here, while ApplyProxySettings logs it.
  if (config && config->autoConfigUrl.present()) return config->autoConfigUrl.str();
  std::wstring url;
  LONG status = 0;
  if (ReadCurrentUserInternetSetting(L"AutoConfigURL", url, status)) return url;
  if (ReadExplorerUserInternetSetting(L"AutoConfigURL", url, status)) return url;
  return {};
}

}  // namespace

bool LoadPacScript(const std::wstring& url, std::string& script) {
  script.clear();
  const std::wstring lower = ToLowerWide(url);
  if (lower.rfind(L"http://", 0) == 0 || lower.rfind(L"https://", 0) == 0) {
    return DownloadPacScript(url, script) && !script.empty();
  }
  std::wstring path = url;
  if (lower.rfind(L"file:///", 0) == 0) {
    path = url.substr(8);
  } else if (lower.rfind(L"file://", 0) == 0) {
    path = L"\\\\" + url.substr(7);
  }
  // Decoding comes before slashes are turned into backslashes, so an escaped slash in the path
  // also ends up as a backslash.
  path = UrlDecode(path);
  for (auto& c : path) {
    if (c == L'/') c = L'\\';
  }
  return ReadWholeFile(path, script) && !script.empty();
}

// Tries, in order: the IE static proxy; the explorer user's manual proxy when IE has no static
// proxy or its configuration is unreadable; the PAC URL as WinHTTP evaluates it; and, only when
// that evaluation fails, a proxy taken from the script text. Auto-detection is never tried here.
bool ResolveProxyForUrl(const std::wstring& url, std::wstring& proxy) {
  proxy.clear();
  UniqueWinHttp session(::WinHttpOpen(kPacAgent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return false;

  IeProxyConfig config;
  DWORD error = 0;
  const bool haveConfig = config.Read(error);
  // A static proxy that is present but that ParseProxyList reduces to nothing falls through to PAC
  // without asking the explorer user.
  if (haveConfig && config.proxy.present()) {
    proxy = ParseProxyList(config.proxy.str());
    if (!proxy.empty()) return true;
  } else {
    proxy = ExplorerUserManualProxy();
    if (!proxy.empty()) return true;
  }

  // This session is used only to evaluate the PAC file, never for the transfer itself.
  std::wstring pacUrl = FindPacUrlQuietly(haveConfig ? &config : nullptr);
  if (pacUrl.empty()) return false;
  pacUrl = NormalizePacUrl(pacUrl);
  ProxyAnswer answer;
  if (GetProxyForUrl(session.get(), url, WINHTTP_AUTOPROXY_CONFIG_URL, 0, pacUrl.c_str(), answer, error)) {
    // A script that answers DIRECT for this URL means it: its text must not overrule it.
    proxy = ParseProxyList(answer.proxy.str());
    return !proxy.empty();
  }
  std::string script;
  if (LoadPacScript(pacUrl, script)) proxy = ExtractPacFallbackProxy(script);
  return !proxy.empty();
}

// Sets the proxy of an open WinHTTP session for `url`. It tries the IE static proxy, or the
// explorer user's manual proxy when IE has none; then the PAC URL from IE or either account's
// registry; then the script's fallback proxy when WinHTTP cannot evaluate the script; then
// auto-detection. If none gives a proxy, the session goes direct, and an unreadable IE
// configuration goes direct at once.
void ApplyProxySettings(const std::wstring& url, void* winHttpSession) {
  HINTERNET session = static_cast<HINTERNET>(winHttpSession);
  IeProxyConfig config;
  DWORD error = 0;
  if (!config.Read(error)) {
    Log(L"WinHttpGetIEProxyConfigForCurrentUser failed, error: " + std::to_wstring(error));
    ApplyNoProxy(session);
    return;
  }
  Log(std::wstring(L"IE proxy config - fAutoDetect:") + (config.autoDetect ? L"1" : L"0") + L", Proxy:" +
      config.proxy.orNull() + L", AutoConfigUrl:" + config.autoConfigUrl.orNull());

  // Static proxy of the current account, else the explorer user's manual proxy.
  if (config.proxy.present()) {
    std::wstring p = ParseProxyList(config.proxy.str());
    if (!p.empty()) {
      ApplyNamedProxy(session, p, nullptr, L"ApplyProxySettings use static proxy: ");
      return;
    }
  } else {
    std::wstring p = ExplorerUserManualProxy();
    if (!p.empty()) {
      ApplyNamedProxy(session, p, nullptr, L"ApplyProxySettings use explorer manual proxy: ");
      return;
    }
  }

  std::wstring pacUrl;
  if (config.autoConfigUrl.present()) {
    pacUrl = config.autoConfigUrl.str();
  } else {
    LONG status = 0;
    if (ReadCurrentUserInternetSetting(L"AutoConfigURL", pacUrl, status)) {
      Log(L"ApplyProxySettings use PAC from registry: " + pacUrl);
    } else {
      Log(L"Registry AutoConfigURL is empty or unavailable, RegGetValue status: " + std::to_wstring(status));
      if (ReadExplorerUserInternetSetting(L"AutoConfigURL", pacUrl, status)) {
        Log(L"ApplyProxySettings use PAC from explorer user registry: " + pacUrl);
      } else {
        Log(L"Explorer user AutoConfigURL is empty or unavailable, RegGetValue status: " + std::to_wstring(status));
        pacUrl.clear();
      }
    }
  }

  if (!pacUrl.empty()) {
    pacUrl = NormalizePacUrl(pacUrl);
    std::string script;
    // The script is loaded before WinHTTP evaluates the URL, but its text is used only if that
    // evaluation fails.
    const bool loaded = LoadPacScript(pacUrl, script);
    if (loaded) {
      Log(L"PAC loaded successfully, size: " + std::to_wstring(script.size()) + L", url: " + pacUrl);
    } else {
      Log(L"PAC content load failed, url: " + pacUrl);
    }
    ProxyAnswer answer;
    if (GetProxyForUrl(session, url, WINHTTP_AUTOPROXY_CONFIG_URL, 0, pacUrl.c_str(), answer, error)) {
      std::wstring p = ParseProxyList(answer.proxy.str());
      if (!p.empty()) {
        ApplyNamedProxy(session, p, answer.bypass.c_str(), L"ApplyProxySettings use PAC proxy: ");
        return;
      }
      // Unlike ResolveProxyForUrl, DIRECT from the PAC script is not final here: the search goes
      // on to auto-detection when IE enables it.
      Log(L"PAC returned DIRECT");
    } else {
      Log(L"WinHttpGetProxyForUrl PAC failed, error: " + std::to_wstring(error) + L", pac: " + pacUrl);
      if (loaded) {
        std::wstring p = ExtractPacFallbackProxy(script);
        if (!p.empty()) {
          ApplyNamedProxy(session, p, nullptr, L"ApplyProxySettings use PAC script fallback proxy: ");
          return;
        }
        Log(L"PAC script fallback proxy extraction failed");
      }
    }
  }

  if (config.autoDetect) {
    ProxyAnswer answer;
    // Auto-detection asks both DHCP and DNS.
    if (GetProxyForUrl(session, url, WINHTTP_AUTOPROXY_AUTO_DETECT,
                       WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A, nullptr, answer, error)) {
      std::wstring p = ParseProxyList(answer.proxy.str());
      if (!p.empty()) {
        ApplyNamedProxy(session, p, answer.bypass.c_str(), L"ApplyProxySettings use autodetect proxy: ");
        return;
      }
    }
  }
  Log(L"ApplyProxySettings no proxy from IE/PAC");
  ApplyNoProxy(session);
}

int QueryIEProxy(int& kind, std::string& text) {
  constexpr size_t kMaxText = 256;
  text.clear();
  kind = kIeProxyNone;
  IeProxyConfig config;
  DWORD error = 0;
  const bool haveConfig = config.Read(error);
  // An unreadable configuration counts as automatic, so auto-detection is attempted.
  const bool automatic = !haveConfig || config.autoConfigUrl.present() || config.autoDetect;
  if (automatic) {
    UniqueWinHttp session(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                        WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    ProxyAnswer answer;
    bool answered = false;
    if (session) {
      // A PAC URL takes precedence over auto-detection when both are set.
      if (haveConfig && config.autoConfigUrl.present()) {
        answered = GetProxyForUrl(session.get(), L"0.0.0.0", WINHTTP_AUTOPROXY_CONFIG_URL, 0,
                                  config.autoConfigUrl.c_str(), answer, error);
      } else {
        answered = GetProxyForUrl(session.get(), L"0.0.0.0", WINHTTP_AUTOPROXY_AUTO_DETECT,
                                  WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A, nullptr, answer,
                                  error);
      }
    }
    if (answered) {
      // An answer with no proxy string means the automatic settings chose direct access.
      if (!answer.proxy.present()) {
        kind = kIeProxyAutoNoProxy;
      } else {
        text = WideToUtf8(answer.proxy.str()).substr(0, kMaxText);
        kind = kIeProxyFound;
      }
    }
    return kind;
  }
  if (config.proxy.present()) {
    text = WideToUtf8(config.proxy.str()).substr(0, kMaxText);
    kind = kIeProxyFound;
    // For a per-scheme list such as "http=p1:80;https=p2:443;socks=s:1080", the https entry is
    // taken first ("p2:443"), then the http entry. Only a list with neither gives the socks entry
    // and kIeProxySocks. A list without '=' is returned whole.
    if (text.find('=') != std::string::npos) {
      auto entry = [&text](const char* key, std::string& value) {
        size_t at = text.find(key);
        if (at == std::string::npos) return false;
        size_t begin = at + strlen(key);
        size_t end = text.find(';', begin);
        value = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        return true;
      };
      std::string value;
      if (entry("https=", value) || entry("http=", value)) {
        text = value;
      } else if (entry("socks=", value)) {
        text = value;
        kind = kIeProxySocks;
      }
    }
  }
  return kind;
}
