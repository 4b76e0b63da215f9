#include <winsock2.h>
#include <windows.h>
#include <wininet.h>
#include <process.h>

#include <algorithm>
#include <new>
#include <vector>

#include "common/InstallLog.h"
#include "common/TextConvert.h"
#include "net/CertificatePolicy.h"
#include "net/CurlDownload.h"
#include "net/ProxyResolver.h"
#include "net/RequestEngine.h"
#include "system/ArrivalDigest.h"

namespace {

const wchar_t kWindowClass[] = L"virariz_http_event_wnd";
constexpr UINT_PTR kHousekeepingTimer = 30;
constexpr UINT kHousekeepingPeriodMs = 100;
constexpr DWORD kReadChunkBytes = 0x100000;
constexpr DWORD kHandleTimeoutMs = 3000;
constexpr DWORD kProxiedDownloadError = ERROR_INTERNET_CANNOT_CONNECT;  // 12029
constexpr DWORD kChunkedBodyHandOver = ERROR_HTTP_INVALID_SERVER_RESPONSE;  // 12152
// WinINet would follow redirects without any limit (a loop never ends): they are followed here,
// as many as the libcurl road follows.
constexpr int kMaxRedirects = 10;

// A fast link fills the buffer far quicker than a 100-500 ms drain tick empties it; these
// bound what a 32-bit process holds per download.
std::atomic<size_t> g_drainMark{1u << 20};
std::atomic<size_t> g_bufferLimit{4u << 20};

bool IsFileKind(TransferKind kind) {
  return kind == TransferKind::ManifestFile || kind == TransferKind::ComponentFile ||
         kind == TransferKind::CurlFallback || kind == TransferKind::UpdateArchive;
}

const wchar_t* VerbText(int verb) {
  switch (verb) {
    case HttpVerb::Post:
    case HttpVerb::PostForm:
      return L"POST";
    case HttpVerb::Delete:
      return L"DELETE";
    default:
      return L"GET";
  }
}

void SetHandleTimeouts(HINTERNET handle) {
  if (!handle) return;
  DWORD timeout = kHandleTimeoutMs;
  ::InternetSetOptionW(handle, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof(timeout));
  ::InternetSetOptionW(handle, INTERNET_OPTION_SEND_TIMEOUT, &timeout, sizeof(timeout));
  ::InternetSetOptionW(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof(timeout));
}

bool IsRedirectStatus(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The options every request handle of a transfer gets.
void PrepareRequestHandle(HINTERNET request, bool secure) {
  if (secure) {
    DWORD security = 0;
    DWORD size = sizeof(security);
    ::InternetQueryOptionW(request, INTERNET_OPTION_SECURITY_FLAGS, &security, &size);
    security |= CertificatePolicy::kWinInetIgnoreFlags;
    ::InternetSetOptionW(request, INTERNET_OPTION_SECURITY_FLAGS, &security, sizeof(security));
  }
  ::InternetSetOptionW(request, INTERNET_OPTION_SUPPRESS_SERVER_AUTH, nullptr, 0);
  SetHandleTimeouts(request);
}

std::wstring QueryText(HINTERNET request, DWORD info) {
  DWORD size = 0;
  ::HttpQueryInfoW(request, info, nullptr, &size, nullptr);
  if (size == 0) return {};
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1);
  if (!::HttpQueryInfoW(request, info, buffer.data(), &size, nullptr)) return {};
  return std::wstring(buffer.data(), size / sizeof(wchar_t));
}

void CloseInternet(std::atomic<void*>& slot) {
  if (void* handle = slot.exchange(nullptr)) ::InternetCloseHandle(static_cast<HINTERNET>(handle));
}

// A 2xx answer whose body comes chunked, without a Content-Length.
bool IsChunkedSuccess(HINTERNET request) {
  if (!request) return false;
  DWORD status = 0;
  DWORD size = sizeof(status);
  if (!::HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr) ||
      status < 200 || status > 299) {
    return false;
  }
  if (!QueryText(request, HTTP_QUERY_CONTENT_LENGTH).empty()) return false;
  std::wstring encoding = QueryText(request, HTTP_QUERY_TRANSFER_ENCODING);
  for (wchar_t& c : encoding) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return encoding.find(L"chunked") != std::wstring::npos;
}

bool ThreadEnded(HANDLE thread) { return !thread || ::WaitForSingleObject(thread, 0) != WAIT_TIMEOUT; }

}  // namespace

// --- receive buffer -------------------------------------------------------------------------

namespace inner {

void CReceiveBuffer::Append(const char* data, size_t size) {
  Lock lock(*this);
  data_.append(data, size);
}

void CReceiveBuffer::Take(std::string& out) {
  // Handed over without a copy. The buffer keeps `out`'s old storage: an owner that drains into
  // the same string every time makes the two allocations alternate instead of growing anew.
  Lock lock(*this);
  out.swap(data_);
  data_.clear();
}

size_t CReceiveBuffer::Size() const {
  Lock lock(*this);
  return data_.size();
}

}  // namespace inner

// --- request --------------------------------------------------------------------------------

FCHttpRequest::FCHttpRequest(int id, HWND managerWindow, const HttpRequestSpec& spec, bool boundedBuffer)
    : id_(id), window_(managerWindow), spec_(spec), bounded_(boundedBuffer) {
  ::InitializeCriticalSection(&specLock_);
  drained_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

FCHttpRequest::~FCHttpRequest() {
  if (timerSet_) ::KillTimer(window_, static_cast<UINT_PTR>(id_));
  // Children before their parent, so that no handle value is closed after it was freed.
  CloseInternet(request_);
  CloseInternet(connection_);
  CloseInternet(session_);
  if (connectThread_) ::CloseHandle(connectThread_);
  if (transferThread_) ::CloseHandle(transferThread_);
  if (drained_) ::CloseHandle(drained_);
  ::DeleteCriticalSection(&specLock_);
}

HttpRequestSpec FCHttpRequest::GetSpec() const {
  ::EnterCriticalSection(&specLock_);
  HttpRequestSpec copy = spec_;
  ::LeaveCriticalSection(&specLock_);
  return copy;
}

void FCHttpRequest::TakeReceived(std::string& out) {
  buffer_.Take(out);
  drainRequested_.store(false);
  if (drained_) ::SetEvent(drained_);
}

void FCHttpRequest::StartConnect() {
  const std::wstring& url = spec_.url;
  const DWORD length = static_cast<DWORD>(url.size()) + 8;
  std::vector<wchar_t> scheme(length), host(length), path(length), extra(length);
  URL_COMPONENTSW parts = {};
  parts.dwStructSize = sizeof(parts);
  parts.lpszScheme = scheme.data();
  parts.dwSchemeLength = length;
  parts.lpszHostName = host.data();
  parts.dwHostNameLength = length;
  parts.lpszUrlPath = path.data();
  parts.dwUrlPathLength = length;
  parts.lpszExtraInfo = extra.data();
  parts.dwExtraInfoLength = length;
  if (::InternetCrackUrlW(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
    scheme_ = parts.nScheme;
    host_ = host.data();
    object_ = std::wstring(path.data()) + extra.data();
    // The URL's own port: servers on other ports than 80/443 must be reachable too.
    port_ = parts.nPort;
  }
  if (port_ == 0) port_ = scheme_ == INTERNET_SCHEME_HTTPS ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;

  HINTERNET session = nullptr;
  if (!spec_.proxyHost.empty()) {
    std::wstring proxy = FormatWide(L"%s:%d", spec_.proxyHost.c_str(), spec_.proxyPort);
    session = ::InternetOpenW(spec_.userAgent.c_str(), INTERNET_OPEN_TYPE_PROXY, proxy.c_str(), nullptr, 0);
  } else {
    session = ::InternetOpenW(spec_.userAgent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  }
  if (session) {
    if (!spec_.proxyUser.empty()) {
      ::InternetSetOptionW(session, INTERNET_OPTION_PROXY_USERNAME, const_cast<wchar_t*>(spec_.proxyUser.c_str()),
                           static_cast<DWORD>(spec_.proxyUser.size()));
    }
    if (!spec_.proxyPassword.empty()) {
      ::InternetSetOptionW(session, INTERNET_OPTION_PROXY_PASSWORD,
                           const_cast<wchar_t*>(spec_.proxyPassword.c_str()),
                           static_cast<DWORD>(spec_.proxyPassword.size()));
    }
    SetHandleTimeouts(session);
    DWORD retries = 1;
    ::InternetSetOptionW(session, INTERNET_OPTION_CONNECT_RETRIES, &retries, sizeof(retries));
  }
  session_.store(session);

  connectThread_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, ConnectThreadProc, this, 0, nullptr));
  startTime_ = ::GetTickCount64();
  if (spec_.timeoutMs != 0) {
    timerSet_ = ::SetTimer(window_, static_cast<UINT_PTR>(id_), static_cast<UINT>(spec_.timeoutMs), nullptr) != 0;
  }
  if (!connectThread_) SendStage(kStageConnected);
}

unsigned __stdcall FCHttpRequest::ConnectThreadProc(void* self) {
  auto* request = static_cast<FCHttpRequest*>(self);
  // Under the lock, so that a cancellation either closes the session before the connection
  // exists or leaves it alone (InternetConnect itself does not touch the network).
  ::EnterCriticalSection(&request->specLock_);
  HINTERNET connection = nullptr;
  if (!request->aborted_.load()) {
    if (HINTERNET session = static_cast<HINTERNET>(request->session_.load())) {
      connection = ::InternetConnectW(session, request->host_.c_str(), request->port_, nullptr, nullptr,
                                      INTERNET_SERVICE_HTTP, 0, 0);
    }
  }
  // Wine ignores the session's time limits for its children and does not unblock a call when
  // its handle is closed: limits on the connection keep every later call bounded.
  SetHandleTimeouts(connection);
  request->connection_.store(connection);
  ::LeaveCriticalSection(&request->specLock_);
  request->SendStage(kStageConnected);
  return 0;
}

void FCHttpRequest::SendStage(HttpStage stage) {
  ::SendNotifyMessageW(window_, WM_HTTP_STAGE, static_cast<WPARAM>(id_), static_cast<LPARAM>(stage));
}

void FCHttpRequest::OnConnected() {
  if (connectThread_) {
    ::CloseHandle(connectThread_);
    connectThread_ = nullptr;
  }
  DWORD flags = spec_.openFlags | INTERNET_FLAG_NO_AUTO_REDIRECT;
  if (scheme_ == INTERNET_SCHEME_HTTPS) flags |= INTERNET_FLAG_SECURE;
  HINTERNET request = nullptr;
  if (HINTERNET connection = static_cast<HINTERNET>(connection_.load())) {
    request = ::HttpOpenRequestW(connection, VerbText(spec_.verb), object_.c_str(), nullptr, nullptr, nullptr, flags, 0);
  }
  if (request) PrepareRequestHandle(request, scheme_ == INTERNET_SCHEME_HTTPS);
  request_.store(request);
  transferThread_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, TransferThreadProc, this, 0, nullptr));
  if (!transferThread_) SendStage(kStageFinished);
}

unsigned __stdcall FCHttpRequest::TransferThreadProc(void* self) {
  static_cast<FCHttpRequest*>(self)->RunTransfer();
  return 0;
}

void FCHttpRequest::RunTransfer() {
  const HttpRequestSpec spec = GetSpec();
  DWORD error = 0;
  if (IsFileKind(spec.task.kind) && !spec.proxyHost.empty()) {
    LogDebug(L"Use curl first for download request with resolved proxy: %s:%d", spec.proxyHost.c_str(),
             spec.proxyPort);
    error = kProxiedDownloadError;
  } else if (SendRequest(error)) {
    FollowRedirects(error);
  }
  if (error == 0 && IsFileKind(spec.task.kind) && IsChunkedSuccess(static_cast<HINTERNET>(request_.load()))) {
    // WinINet ends a chunked body that breaks off as quietly as one that reaches its last
    // chunk, so a cut file would pass as whole; libcurl tells the two apart.
    LogDebug(L"Chunked body without a length: libcurl fetches it, to see where it ends.");
    error = kChunkedBodyHandOver;
  }
  if (error != 0) {
    // A cancelled request must not start a second transfer of its own.
    if (!aborted_.load()) RunCurlFallback();
  } else {
    SendStage(kStageHeaders);
    ReceiveBody();
  }
  SendStage(kStageFinished);
}

bool FCHttpRequest::SendRequest(DWORD& error) {
  std::wstring headers = spec_.headers;
  if (spec_.rangeStart != 0) headers += FormatWide(L"Range: bytes=%lld-\r\n", static_cast<long long>(spec_.rangeStart));
  void* body = spec_.body.empty() ? nullptr : const_cast<char*>(spec_.body.data());
  const DWORD bodyLength = static_cast<DWORD>(spec_.body.size());
  HINTERNET request = static_cast<HINTERNET>(request_.load());

  auto send = [&]() -> DWORD {
    if (aborted_.load()) return ERROR_INTERNET_OPERATION_CANCELLED;
    BOOL sent = ::HttpSendRequestW(request, headers.empty() ? nullptr : headers.c_str(),
                                   static_cast<DWORD>(headers.size()), body, bodyLength);
    if (sent) return 0;
    DWORD code = ::GetLastError();
    return code != 0 ? code : static_cast<DWORD>(ERROR_INTERNET_INTERNAL_ERROR);
  };
  error = send();
  if (error != 0) {
    LogDebug(L"---------------------HttpSendRequest-----------------------  error:%d\n", static_cast<int>(error));
    if (CertificatePolicy::IsWinInetCertificateError(error)) {
      DWORD security = 0;
      DWORD size = sizeof(security);
      ::InternetQueryOptionW(request, INTERNET_OPTION_SECURITY_FLAGS, &security, &size);
      security |= CertificatePolicy::kWinInetIgnoreFlags;
      ::InternetSetOptionW(request, INTERNET_OPTION_SECURITY_FLAGS, &security, sizeof(security));
      if (send() == 0) error = 0;
    }
  }
  return error == 0;
}

bool FCHttpRequest::FollowRedirects(DWORD& error) {
  std::wstring url = GetSpec().url;
  for (int hops = 0;; ++hops) {
    HINTERNET request = static_cast<HINTERNET>(request_.load());
    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!request ||
        !::HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr) ||
        !IsRedirectStatus(status)) {
      return true;
    }
    std::wstring location = QueryText(request, HTTP_QUERY_LOCATION);
    if (location.empty()) return true;  // nowhere to go: the answer stands as it is
    if (hops >= kMaxRedirects) {
      LogError(L"More than %d redirects for %s: the transfer fails.", kMaxRedirects, GetSpec().url.c_str());
      error = ERROR_HTTP_REDIRECT_FAILED;
      return false;
    }
    std::vector<wchar_t> combined(INTERNET_MAX_URL_LENGTH + 1);
    DWORD length = static_cast<DWORD>(combined.size());
    if (!::InternetCombineUrlW(url.c_str(), location.c_str(), combined.data(), &length, ICU_NO_ENCODE)) {
      error = ERROR_HTTP_REDIRECT_FAILED;
      return false;
    }
    url.assign(combined.data(), length);
    std::vector<wchar_t> host(url.size() + 1), path(url.size() + 1), extra(url.size() + 1);
    URL_COMPONENTSW parts = {};
    parts.dwStructSize = sizeof(parts);
    parts.lpszHostName = host.data();
    parts.dwHostNameLength = static_cast<DWORD>(host.size());
    parts.lpszUrlPath = path.data();
    parts.dwUrlPathLength = static_cast<DWORD>(path.size());
    parts.lpszExtraInfo = extra.data();
    parts.dwExtraInfoLength = static_cast<DWORD>(extra.size());
    if (!::InternetCrackUrlW(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts) ||
        (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)) {
      error = ERROR_HTTP_REDIRECT_FAILED;
      return false;
    }
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    INTERNET_PORT port = parts.nPort ? parts.nPort : (secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
    std::wstring object = std::wstring(path.data()) + extra.data();
    LogDebug(L"Redirect %d to %s", hops + 1, url.c_str());

    // Under the lock, like the first connection: a cancellation closes either the old handles
    // or the new ones, never a handle that is being replaced.
    ::EnterCriticalSection(&specLock_);
    HINTERNET next = nullptr;
    if (!aborted_.load()) {
      HINTERNET session = static_cast<HINTERNET>(session_.load());
      HINTERNET connection =
          session ? ::InternetConnectW(session, host.data(), port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0)
                  : nullptr;
      SetHandleTimeouts(connection);
      if (connection) {
        DWORD flags = spec_.openFlags | INTERNET_FLAG_NO_AUTO_REDIRECT | (secure ? INTERNET_FLAG_SECURE : 0);
        next = ::HttpOpenRequestW(connection, VerbText(spec_.verb), object.c_str(), nullptr, nullptr, nullptr, flags, 0);
        if (next) PrepareRequestHandle(next, secure);
      }
      CloseInternet(request_);
      CloseInternet(connection_);
      connection_.store(connection);
      request_.store(next);
    }
    ::LeaveCriticalSection(&specLock_);
    if (!next) {
      error = aborted_.load() ? ERROR_INTERNET_OPERATION_CANCELLED : ERROR_HTTP_REDIRECT_FAILED;
      return false;
    }
    if (!SendRequest(error)) return false;
  }
}

void FCHttpRequest::ReceiveBody() {
  std::vector<char> chunk(kReadChunkBytes);
  bool ok = true;
  for (;;) {
    HINTERNET request = static_cast<HINTERNET>(request_.load());
    if (aborted_.load() || !request) {
      ok = false;
      break;
    }
    DWORD read = 0;
    const ULONGLONG before = ::GetTickCount64();
    ok = ::InternetReadFile(request, chunk.data(), kReadChunkBytes, &read) != FALSE;
    if (!ok) {
      DWORD error = ::GetLastError();
      // Not every WinINet names a receive time-out as such; a read that failed only after
      // the whole time limit was one.
      if (::GetTickCount64() - before >= kHandleTimeoutMs * 9 / 10) error = ERROR_INTERNET_TIMEOUT;
      readError_.store(error);
    }
    if (!ok || read == 0) break;
    received_.fetch_add(read);
    try {
      buffer_.Append(chunk.data(), read);
    } catch (const std::bad_alloc&) {
      // A body kept whole in memory outgrew the process: the transfer fails, the process lives.
      ok = false;
      break;
    }
    size_t buffered = buffer_.Size();
    size_t peak = peakBuffered_.load();
    while (buffered > peak && !peakBuffered_.compare_exchange_weak(peak, buffered)) {
    }
    if (bounded_) WaitForDrain(buffered);
  }
  lastReadOk_.store(ok);
}

void FCHttpRequest::WaitForDrain(size_t buffered) {
  if (buffered >= g_drainMark.load() && !drainRequested_.exchange(true)) {
    ::PostMessageW(window_, WM_HTTP_DRAIN, static_cast<WPARAM>(id_), 0);
  }
  // Reading on would only grow memory: wait until the owner has taken the bytes.
  while (buffer_.Size() >= g_bufferLimit.load() && !aborted_.load()) {
    ::WaitForSingleObject(drained_, 100);
  }
}

void FCHttpRequest::RunCurlFallback() {
  LogDebug(L"Use curl retry! status error:%d", response_.statusCode);
  std::wstring url, filePath;
  ::EnterCriticalSection(&specLock_);
  if (IsOpenHandle(spec_.task.fileHandle)) ::CloseHandle(spec_.task.fileHandle);
  spec_.task.fileHandle = nullptr;
  // libcurl writes the file afresh: what was digested on the way no longer describes it.
  if (spec_.task.arrival) spec_.task.arrival->Abandon();
  spec_.task.kind = TransferKind::CurlFallback;
  url = spec_.url;
  filePath = spec_.task.filePath;
  ::LeaveCriticalSection(&specLock_);

  ReadLanProxyServer();
  const HWND window = window_;
  const std::atomic<bool>& shuttingDown = shuttingDown_;
  int lastPosted = -1;
  CurlProgressCallback progress = [window, &shuttingDown, &lastPosted](int64_t done, int64_t total) -> int {
    // Only the manager's destruction stops a libcurl transfer; a cancelled one runs to its end.
    if (shuttingDown.load()) return 1;
    if (total != 0) {
      const int percent =
          static_cast<int>(static_cast<int64_t>(static_cast<double>(done) * 100.0 / static_cast<double>(total)) % 100);
      // libcurl calls back many times per percent; one message per new value is enough.
      if (percent != 0 && percent / 2 != lastPosted) {
        lastPosted = percent / 2;
        ::PostMessageW(window, WM_HTTP_PROGRESS, static_cast<WPARAM>(percent / 2), 0);
      }
    }
    return 0;
  };
  int result = 0;
  int status =
      CurlDownload(WideToUtf8(url), filePath, progress, std::string(), kCurlHeaderReferer, 0, std::string(), &result);
  curlResult_.store(result);
  curlStatus_.store(status);
  LogDebug(L"Curl retry result:%d", status);
}

void FCHttpRequest::FillResponseInfo() {
  HINTERNET request = static_cast<HINTERNET>(request_.load());
  if (!request) return;
  DWORD status = 0;
  DWORD size = sizeof(status);
  if (::HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr)) {
    response_.statusCode = static_cast<int>(status);
  }
  // Read as text: the numeric form of the header is 32-bit.
  std::wstring length = QueryText(request, HTTP_QUERY_CONTENT_LENGTH);
  response_.lengthAnnounced = !length.empty();
  response_.contentLength = length.empty() ? 0 : _wcstoi64(length.c_str(), nullptr, 10);
  if (response_.contentLength < 0) response_.contentLength = 0;
  response_.lastModified = QueryText(request, HTTP_QUERY_LAST_MODIFIED);
  response_.server = QueryText(request, HTTP_QUERY_SERVER);
  response_.rawHeaders = QueryText(request, HTTP_QUERY_RAW_HEADERS_CRLF);
}

void FCHttpRequest::OnFinishedStage() {
  int curl = curlStatus_.load();
  if (curl >= 0) response_.statusCode = curl;
  response_.lastReadSucceeded = lastReadOk_.load();
  response_.readError = readError_.load();
  response_.curlResult = curlResult_.load();
}

void FCHttpRequest::Abort() {
  aborted_.store(true);
  if (drained_) ::SetEvent(drained_);
  // Close what a worker may be blocked on. Only the request handle is closed early: closing a
  // parent first would leave its children's handle values to be freed twice.
  ::EnterCriticalSection(&specLock_);
  if (transferThread_ && !ThreadEnded(transferThread_)) {
    CloseInternet(request_);
  } else if (connectThread_ && !ThreadEnded(connectThread_) && !connection_.load()) {
    CloseInternet(session_);
  }
  ::LeaveCriticalSection(&specLock_);
}

void FCHttpRequest::AbortForShutdown() {
  shuttingDown_.store(true);
  Abort();
}

bool FCHttpRequest::ThreadsEnded() const { return ThreadEnded(connectThread_) && ThreadEnded(transferThread_); }

void FCHttpRequest::CollectThreadHandles(std::deque<HANDLE>& out) const {
  if (!ThreadEnded(connectThread_)) out.push_back(connectThread_);
  if (!ThreadEnded(transferThread_)) out.push_back(transferThread_);
}

// --- manager --------------------------------------------------------------------------------

void FCHttpRequestManager::SetReceiveBufferLimits(size_t drainMark, size_t limit) {
  g_drainMark.store(drainMark);
  g_bufferLimit.store(limit);
}

FCHttpRequestManager::FCHttpRequestManager() {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kWindowClass;
  ::RegisterClassExW(&windowClass);  // already registered by an earlier manager: fine
  window_ = ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (window_) ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

FCHttpRequestManager::~FCHttpRequestManager() {
  if (window_) {
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
  std::deque<FCHttpRequest*> all(running_.begin(), running_.end());
  all.insert(all.end(), retired_.begin(), retired_.end());
  running_.clear();
  retired_.clear();
  std::deque<HANDLE> threads;
  for (FCHttpRequest* request : all) {
    request->AbortForShutdown();
    request->CollectThreadHandles(threads);
  }
  const ULONGLONG deadline = ::GetTickCount64() + kShutdownWaitMs;
  while (!threads.empty()) {
    ULONGLONG now = ::GetTickCount64();
    if (now >= deadline) break;
    DWORD count = static_cast<DWORD>(std::min<size_t>(threads.size(), MAXIMUM_WAIT_OBJECTS));
    std::vector<HANDLE> batch(threads.begin(), threads.begin() + count);
    if (::WaitForMultipleObjects(count, batch.data(), TRUE, static_cast<DWORD>(deadline - now)) == WAIT_TIMEOUT) break;
    threads.erase(threads.begin(), threads.begin() + count);
  }
  for (FCHttpRequest* request : all) {
    // A worker still blocked after the wait is not stopped by force: killed inside WinINet or
    // the heap it could leave their locks held and hang the whole process. It ends by itself
    // within its handles' time limits and keeps its request, which is therefore not freed.
    if (request->ThreadsEnded()) delete request;
  }
}

int FCHttpRequestManager::StartRequest(const HttpRequestSpec& spec) {
  ::SetTimer(window_, kHousekeepingTimer, kHousekeepingPeriodMs, nullptr);
  const int id = nextId_++;
  auto* request = new FCHttpRequest(id, window_, spec, DrainsWhileReceiving(spec));
  running_.push_back(request);
  request->StartConnect();
  return id;
}

FCHttpRequest* FCHttpRequestManager::FindRequest(int id) {
  for (FCHttpRequest* request : running_) {
    if (request->GetId() == id) return request;
  }
  return nullptr;
}

void FCHttpRequestManager::CancelRequest(int id) {
  for (auto it = running_.begin(); it != running_.end(); ++it) {
    if ((*it)->GetId() != id) continue;
    FCHttpRequest* request = *it;
    request->Abort();
    running_.erase(it);
    retired_.push_back(request);
    return;
  }
}

bool FCHttpRequestManager::PurgeOne() {
  for (auto it = retired_.begin(); it != retired_.end(); ++it) {
    if (!(*it)->ThreadsEnded()) continue;
    delete *it;
    retired_.erase(it);
    return true;
  }
  return false;
}

void FCHttpRequestManager::OnTimer(UINT_PTR id) {
  if (id == kHousekeepingTimer) {
    if (running_.empty() && retired_.empty()) {
      ::KillTimer(window_, kHousekeepingTimer);
      return;
    }
    while (PurgeOne()) {
    }
    return;
  }
  ::KillTimer(window_, id);
  if (FCHttpRequest* request = FindRequest(static_cast<int>(id))) {
    OnTimeout(*request);
    CancelRequest(static_cast<int>(id));
  }
}

void FCHttpRequestManager::OnStage(int id, int stage) {
  FCHttpRequest* request = FindRequest(id);
  if (!request) return;  // cancelled or unknown: its late stages are dropped
  switch (stage) {
    case kStageConnected:
      request->OnConnected();
      break;
    case kStageHeaders:
      request->FillResponseInfo();
      OnHeaders(*request);
      break;
    case kStageFinished:
      request->OnFinishedStage();
      OnFinished(*request);
      CancelRequest(id);
      break;
    default:
      break;
  }
}

LRESULT CALLBACK FCHttpRequestManager::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* manager = reinterpret_cast<FCHttpRequestManager*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!manager) return ::DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_TIMER:
      manager->OnTimer(wParam);
      return 0;
    case WM_HTTP_STAGE:
      manager->OnStage(static_cast<int>(wParam), static_cast<int>(lParam));
      return 0;
    case WM_HTTP_PROGRESS:
      manager->OnProgress(static_cast<int>(wParam));
      return 0;
    case WM_HTTP_DRAIN:
      if (FCHttpRequest* request = manager->FindRequest(static_cast<int>(wParam))) {
        manager->OnReceiveBufferFull(*request);
      }
      return 0;
    default:
      return ::DefWindowProcW(window, message, wParam, lParam);
  }
}
