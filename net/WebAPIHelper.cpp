/*
 * Sends one small HTTP request with WinHTTP and collects its whole answer into memory, refusing
 * bodies above kInMemoryBodyCap. The request is tried with the proxy settings first, and again
 * over a direct connection when it timed out or could not connect. If WinHTTP fails, or the server
 * answers with a 5xx status, the request is repeated with libcurl, which itself retries without a
 * proxy. The time limits come from a mutex-guarded shared Timeouts that tests replace. The caller
 * gets ok, the status and the last WinHTTP error in a WebApiResult.
 */
#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

#include "common/InstallLog.h"
#include "common/StringUtil.h"
#include "common/TextConvert.h"
#include "common/UniqueHandle.h"
#include "net/CertificatePolicy.h"
#include "net/CurlDownload.h"
#include "net/HttpUrl.h"
#include "net/ProxyResolver.h"
#include "net/TransferLimits.h"
#include "net/WebAPIHelper.h"
#include "net/WinHttpHandle.h"
#include "system/WindowsInfo.h"

namespace {

// Ties the policy's constant to exactly these four WinHTTP flags, so a change on either side stops
// the build instead of changing which certificate errors are passed over.
static_assert(CertificatePolicy::kWinHttpIgnoreFlags ==
                  (SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE |
                   SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID),
              "WinHTTP ignore flags");

const wchar_t kAgent[] = L"Tavo/1.0";
const wchar_t kJsonHeader[] = L"Content-Type: application/json";
// TLS 1.0, 1.1 and 1.2: Windows 7 and 8 do not offer 1.1 and 1.2 by default.
constexpr DWORD kLegacySecureProtocols = 0xA80;

// Guards g_timeouts: SetTimeoutsForTesting writes it while requests on other threads copy it
// through CurrentTimeouts. A request takes its copy once at the start, so a later change does not
// reach it.
std::mutex g_timeoutLock;
WebAPIHelper::Timeouts g_timeouts;

void Log(const std::wstring& line) { LogDebug(L"%s", line.c_str()); }

void LogCallError(DWORD code, const wchar_t* call) { Log(L"Error " + std::to_wstring(code) + L" in " + call); }

// Methods are case-sensitive: a standard web server answers 400 to "Get". Callers name the
// standard methods, so they are always sent in their one valid spelling.
std::wstring StandardMethod(const std::wstring& verb) {
  // Only ASCII a-z are raised, so "post" becomes "POST" and "Get" becomes "GET".
  std::wstring method = verb;
  for (wchar_t& c : method) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  return method;
}

// The version text must equal "7" or "8" exactly; any other text leaves WinHTTP's default secure
// protocols in place.
bool IsWindows7Or8() {
  std::wstring version = WindowsVersionText();
  return version == L"7" || version == L"8";
}

// The session starts without a proxy; the proxied pass of Request applies the URL's proxy settings
// to it afterwards.
UniqueWinHttp OpenSession() {
  UniqueWinHttp session(
      ::WinHttpOpen(kAgent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) LogCallError(::GetLastError(), L"WinHttpOpen");
  return session;
}

// The first call only learns the header's size in bytes. The buffer holds that many wchar_t plus
// one, and an absent header or a failed second call yields an empty string.
std::wstring QueryText(HINTERNET request, DWORD info) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
  if (size == 0) return {};
  std::vector<wchar_t> text(size / sizeof(wchar_t) + 1);
  if (!::WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  return std::wstring(text.data(), size / sizeof(wchar_t));
}

// `status` is left untouched on failure; a null request (the loop ended before one was opened)
// simply reports false.
bool QueryStatus(HINTERNET request, DWORD& status) {
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (!request || !::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                         WINHTTP_HEADER_NAME_BY_INDEX, &value, &size, WINHTTP_NO_HEADER_INDEX)) {
    return false;
  }
  status = value;
  return true;
}

// The account server's answers are small JSON texts: a larger body is refused, not collected.
constexpr size_t kMaxResponseBodyBytes = static_cast<size_t>(kInMemoryBodyCap);
constexpr long kMaxFollowedRedirects = 10;

// Example: 1,048,000 bytes held plus 1,000 arriving gives 1,049,000, which is past the 1,048,576
// cap, so the body is refused.
bool BodyTooLarge(size_t size) {
  if (size <= kMaxResponseBodyBytes) return false;
  Log(L"Response body larger than " + std::to_wstring(kMaxResponseBodyBytes) + L" bytes: refused");
  return true;
}

// Runs once per block libcurl delivers; the block's length is size * count.
size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  // Returning less than was given makes libcurl end the transfer with an error.
  if (BodyTooLarge(body->size() + size * count)) return 0;
  body->append(data, size * count);
  return size * count;
}

// The libcurl repetition of a request. Success: a response with status 200-599.
bool CurlRequest(const std::wstring& url, const std::wstring& verb, const std::wstring& headers,
                 const std::string& body, std::string& responseBody, long& status,
                 const WebAPIHelper::Timeouts& timeouts) {
  // Reset first, so a libcurl handle that cannot be created reports status 0.
  status = 0;
  EnsureCurlInitialized();
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  const std::string utf8Url = WideToUtf8(url);
  curl_easy_setopt(curl, CURLOPT_URL, utf8Url.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeouts.curlConnectSeconds);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeouts.curlTotalSeconds);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxFollowedRedirects);
  CertificatePolicy::ApplyToCurl(curl);
  // This refuses an announced length above the cap before any body arrives; AppendBody catches
  // bodies that announce no length.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxResponseBodyBytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &responseBody);
  // Only a POST sends `body`.
  if (EqualsNoCase(verb, L"POST")) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  // libcurl gets a single header line: the caller's headers, or the JSON content type when there
  // are none.
  const std::string headerLine = headers.empty() ? WideToUtf8(kJsonHeader) : WideToUtf8(headers);
  curl_slist* headerList = curl_slist_append(nullptr, headerLine.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);
  std::string proxy;
  std::wstring resolved;
  if (ResolveProxyForUrl(url, resolved)) {
    proxy = WideToUtf8(resolved);
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  }
  CURLcode res = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // On any libcurl failure the proxy is set to an empty string, which tells libcurl to use none,
  // and the request is repeated directly. The body of the first try is dropped, and the status is
  // reset and read again so the first try's code cannot carry over.
  if (res != CURLE_OK) {
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    responseBody.clear();
    res = curl_easy_perform(curl);
    status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  }
  curl_slist_free_all(headerList);
  curl_easy_cleanup(curl);
  // Any status from 200 to 599 counts as an answer, so a 404 or a 503 is a success here; the
  // caller judges the status.
  return res == CURLE_OK && status >= 200 && status <= 599;
}

}  // namespace

void WebAPIHelper::SetTimeoutsForTesting(const Timeouts& timeouts) {
  std::lock_guard<std::mutex> lock(g_timeoutLock);
  g_timeouts = timeouts;
}

WebAPIHelper::Timeouts WebAPIHelper::CurrentTimeouts() {
  std::lock_guard<std::mutex> lock(g_timeoutLock);
  return g_timeouts;
}

// Uses whatever timeouts are current at the moment of the call.
WebApiResult WebAPIHelper::Request(const std::wstring& url, const std::string& body, const std::wstring& verb,
                                   const std::wstring& headers, std::wstring& responseHeaders,
                                   std::string& responseBody) {
  return Request(url, body, verb, headers, responseHeaders, responseBody, CurrentTimeouts());
}

WebApiResult WebAPIHelper::Request(const std::wstring& url, const std::string& body, const std::wstring& verb,
                                   const std::wstring& headers, std::wstring& responseHeaders,
                                   std::string& responseBody, const Timeouts& timeouts) {
  WebApiResult result;
  const ULONGLONG started = ::GetTickCount64();

  HttpUrl parsed;
  if (!ParseHttpUrl(url, parsed)) {
    Log(L"Invalid url: " + url);
    // An unparsable URL returns the default result without any libcurl attempt.
    return result;
  }
  const std::wstring& host = parsed.host;
  const std::wstring& object = parsed.object;
  const bool secure = parsed.secure;
  const INTERNET_PORT port = parsed.port;
  const std::wstring headerText = headers.empty() ? std::wstring(kJsonHeader) : headers;
  const std::wstring method = StandardMethod(verb);

  // Stays true unless the body was read to its end; every other path leads to the libcurl
  // repetition below.
  bool failed = true;
  DWORD error = 0;
  UniqueWinHttp session = OpenSession();
  UniqueWinHttp connection;
  UniqueWinHttp request;
  if (!session) error = ::GetLastError();
  bool proxied = true;
  // Runs at most twice: first with the proxy settings, then once directly when sending or
  // receiving failed with a time-out or a connection error. Every other failure ends the loop, as
  // does a new session that cannot be opened.
  while (session) {
    if (proxied) {
      Log(L"Request mode: apply IE/PAC proxy settings");
      ApplyProxySettings(url, session.get());
    } else {
      Log(L"Request mode: direct connection (no proxy)");
    }
    ::WinHttpSetTimeouts(session.get(), timeouts.resolveMs, timeouts.connectMs, timeouts.sendMs, timeouts.receiveMs);
    // Applied to each session, including the fresh one of the direct pass.
    if (IsWindows7Or8()) {
      DWORD protocols = kLegacySecureProtocols;
      if (!::WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols))) {
        Log(L"Error WinHttpSetOption WINHTTP_OPTION_SECURE_PROTOCOLS");
      }
    }
    connection.reset(::WinHttpConnect(session.get(), host.c_str(), port, 0));
    if (!connection) {
      error = ::GetLastError();
      LogCallError(error, L"WinHttpConnect");
      break;
    }
    request.reset(::WinHttpOpenRequest(connection.get(), method.c_str(), object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                       WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request) {
      error = ::GetLastError();
      LogCallError(error, L"WinHttpOpenRequest");
      break;
    }
    // The wait for the response has a limit of its own, which Wine's WinHTTP does not take from
    // the receive limit: without it a server that accepts and never answers holds the caller
    // for as long as it likes.
    ::WinHttpSetTimeouts(request.get(), timeouts.resolveMs, timeouts.connectMs, timeouts.sendMs, timeouts.receiveMs);
    DWORD responseLimit = static_cast<DWORD>(timeouts.receiveMs);
    ::WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseLimit, sizeof(responseLimit));
    if (secure) {
      DWORD flags = CertificatePolicy::kWinHttpIgnoreFlags;
      if (!::WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof(flags))) {
        Log(L"Error WinHttpSetOption WINHTTP_OPTION_SECURITY_FLAGS");
      }
    }
    ::WinHttpAddRequestHeaders(request.get(), headerText.c_str(), static_cast<DWORD>(-1L), WINHTTP_ADDREQ_FLAG_ADD);

    const wchar_t* failedCall = nullptr;
    LPVOID data = body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data());
    const DWORD length = static_cast<DWORD>(body.size());
    if (!::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, length, length, 0)) {
      failedCall = L"WinHttpSendRequest";
    } else if (!::WinHttpReceiveResponse(request.get(), nullptr)) {
      failedCall = L"WinHttpReceiveResponse";
    }
    if (!failedCall) {
      error = 0;
      break;
    }
    error = ::GetLastError();
    LogCallError(error, failedCall);
    // Only the proxied pass retries, and only for a time-out or a connection error; any other
    // error, or a failure on the direct pass, is final.
    if (!proxied || (error != ERROR_WINHTTP_TIMEOUT && error != ERROR_WINHTTP_CONNECTION_ERROR)) break;
    Log(std::wstring(failedCall) + L" failed with proxy settings, retry direct");
    request.reset();
    connection.reset();
    // A fresh session is opened because the old one carries the proxy settings applied to it.
    session = OpenSession();
    if (!session) error = ::GetLastError();
    proxied = false;
  }

  // The answer is read only when sending and receiving both succeeded.
  if (session && request && error == 0) {
    DWORD status = 0;
    if (QueryStatus(request.get(), status)) result.status = status;
    // A 5xx answer's body is not read and `failed` stays true, so the request is repeated with
    // libcurl below.
    if (status >= 500 && status <= 599) {
      Log(L"Server error responses, dwStatusCode:" + std::to_wstring(status));
    } else {
      const std::wstring raw = QueryText(request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF);
      if (!raw.empty()) responseHeaders = raw;
      std::string collected;
      const std::wstring announced = QueryText(request.get(), WINHTTP_QUERY_CONTENT_LENGTH);
      // The announced length is clamped to SIZE_MAX before it becomes a size_t. On a 32-bit build,
      // "5000000000" would otherwise wrap to 705,032,704 and pass the check.
      if (!announced.empty() && BodyTooLarge(static_cast<size_t>(
                                    std::min<unsigned long long>(_wcstoui64(announced.c_str(), nullptr, 10), SIZE_MAX)))) {
        // Refused before a byte of the body is read.
        error = ERROR_NOT_ENOUGH_MEMORY;
      }
      while (error == 0) {
        DWORD available = 0;
        if (!::WinHttpQueryDataAvailable(request.get(), &available)) {
          error = ::GetLastError();
          LogCallError(error, L"WinHttpQueryDataAvailable");
          break;
        }
        // No bytes available marks the end of the body; this is the only place where `failed`
        // becomes false.
        if (available == 0) {
          failed = false;
          break;
        }
        // The cap is checked before the bytes are read, and the partial body is dropped so that
        // nothing of a refused answer reaches the caller.
        if (BodyTooLarge(collected.size() + available)) {
          error = ERROR_NOT_ENOUGH_MEMORY;
          collected.clear();
          break;
        }
        std::vector<char> chunk(available);
        DWORD read = 0;
        if (!::WinHttpReadData(request.get(), chunk.data(), available, &read)) {
          error = ::GetLastError();
          LogCallError(error, L"WinHttpReadData");
          break;
        }
        collected.append(chunk.data(), read);
        // The total limit counts from the start of Request and is checked only after each read, so
        // a single blocking read is bounded by the receive time-out rather than by totalMs.
        if (::GetTickCount64() - started >= static_cast<ULONGLONG>(timeouts.totalMs)) {
          Log(L"The answer took longer than " + std::to_wstring(timeouts.totalMs) + L" ms: refused");
          error = ERROR_WINHTTP_TIMEOUT;
          break;
        }
      }
      // Appends rather than replaces. After a read error the bytes read so far are still appended;
      // a libcurl success below replaces them.
      responseBody.append(collected);
    }
  }

  // result.error keeps the WinHTTP error even when libcurl then succeeds, while result.status is
  // overwritten by libcurl's status.
  if (failed) {
    result.error = error;
    DWORD status = 0;
    if (QueryStatus(request.get(), status)) result.status = status;
    Log(L"WebAPIHelper::Request Error occurred, LastErrorCode:" + std::to_wstring(error) +
        L", dwStatusCode:" + std::to_wstring(result.status));
    std::string curlBody;
    long curlStatus = 0;
    // Receives the caller's headers unchanged; CurlRequest puts in the JSON content type itself
    // when they are empty.
    if (CurlRequest(url, method, headers, body, curlBody, curlStatus, timeouts)) {
      result.status = static_cast<DWORD>(curlStatus);
      responseBody = curlBody;
      Log(L"WebAPIHelper::Request curl fallback succeeded");
      failed = false;
    } else {
      Log(L"WebAPIHelper::Request curl fallback failed, status: " + std::to_wstring(curlStatus));
    }
  }
  // Handles are closed in reverse order of opening: request, then connection, then session.
  request.reset();
  connection.reset();
  session.reset();
  result.ok = !failed;
  return result;
}
