#include "net/WinInetTransport.h"

#include <string>
#include <vector>

#include "common/InstallLog.h"
#include "common/TextConvert.h"
#include "net/CertificatePolicy.h"
#include "net/HttpUrl.h"
#include "net/TransferLimits.h"

namespace {

constexpr DWORD kReadChunkBytes = 0x100000;
constexpr DWORD kHandleTimeoutMs = 3000;
// How often a wait for the server looks at the transfer's limits and at an abort.
constexpr DWORD kWaitSliceMs = 200;
// WinINet would follow redirects without any limit (a loop never ends): they are followed here,
// as many as the libcurl road follows.
constexpr int kMaxRedirects = 10;
// The error of a request that redirected more often than that.
constexpr DWORD kRedirectLoop = ERROR_HTTP_REDIRECT_NEEDS_CONFIRMATION;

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

DWORD QueryStatus(HINTERNET request) {
  DWORD status = 0;
  DWORD size = sizeof(status);
  if (!request ||
      !::HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr)) {
    return 0;
  }
  return status;
}

// A 2xx answer whose body comes chunked, without a Content-Length.
bool IsChunkedSuccess(HINTERNET request) {
  const DWORD status = QueryStatus(request);
  if (status < 200 || status > 299) return false;
  if (!QueryText(request, HTTP_QUERY_CONTENT_LENGTH).empty()) return false;
  std::wstring encoding = QueryText(request, HTTP_QUERY_TRANSFER_ENCODING);
  for (wchar_t& c : encoding) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return encoding.find(L"chunked") != std::wstring::npos;
}

}  // namespace

// One request handle's pending calls end in WinINet's callback, on a thread of its own and
// possibly after the transfer stopped waiting: the transport and the handle each hold a
// reference, the handle's dropped at its last callback, so neither a late completion nor the
// handle's closing reaches freed memory.
struct WinInetTransport::Completion {
  LONG refs = 1;
  UniqueHandle done{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  UniqueHandle closed{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  volatile DWORD error = 0;  // of the last call that completed
  // What a pending send reads until it completes, however early the transfer gives up on it.
  std::wstring headers;
  std::string body;

  void AddRef() { ::InterlockedIncrement(&refs); }
  void Release() {
    if (::InterlockedDecrement(&refs) == 0) delete this;
  }

  static void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
    // Only request handles carry a context; the session's and the connections' calls never pend.
    auto* completion = reinterpret_cast<Completion*>(context);
    if (!completion) return;
    if (status == INTERNET_STATUS_REQUEST_COMPLETE && info && length >= sizeof(INTERNET_ASYNC_RESULT)) {
      const auto* result = static_cast<const INTERNET_ASYNC_RESULT*>(info);
      DWORD error = 0;
      if (!result->dwResult) error = result->dwError != 0 ? result->dwError : static_cast<DWORD>(ERROR_INTERNET_INTERNAL_ERROR);
      completion->error = error;
      ::SetEvent(completion->done.get());
    } else if (status == INTERNET_STATUS_HANDLE_CLOSING) {
      ::SetEvent(completion->closed.get());
      completion->Release();
    }
  }

  // Waits for the call that pends on this handle while `keepWaiting()` holds: its error (0 when
  // it succeeded), or ERROR_INTERNET_OPERATION_CANCELLED when the handle closed or the wait was
  // given up. A call given up on ends with its handle's closing.
  template <typename KeepWaiting>
  DWORD Await(KeepWaiting keepWaiting) {
    const HANDLE events[] = {done.get(), closed.get()};
    for (;;) {
      const DWORD woke = ::WaitForMultipleObjects(2, events, FALSE, kWaitSliceMs);
      if (woke == WAIT_OBJECT_0) return error;
      if (woke != WAIT_TIMEOUT || !keepWaiting()) return ERROR_INTERNET_OPERATION_CANCELLED;
    }
  }
};

WinInetTransport::WinInetTransport() { ::InitializeCriticalSection(&lock_); }

WinInetTransport::~WinInetTransport() {
  request_.reset();
  connection_.reset();
  session_.reset();
  if (completion_) completion_->Release();
  ::DeleteCriticalSection(&lock_);
}

HINTERNET WinInetTransport::RequestHandle() const {
  ::EnterCriticalSection(&lock_);
  HINTERNET request = request_.get();
  ::LeaveCriticalSection(&lock_);
  return request;
}

void WinInetTransport::Abort() {
  // Only the request handle is closed early: closing a parent first would leave its children's
  // handle values to be freed twice. Opening a session or a connection does not block.
  ::EnterCriticalSection(&lock_);
  aborted_ = true;
  request_.reset();
  ::LeaveCriticalSection(&lock_);
}

void WinInetTransport::Release() {
  // Closing a request handle may read what of its body has already arrived, to keep the
  // connection for reuse (Wine does, without waiting for more). It happens here, on the transfer
  // thread, never on the owner's thread that frees the request.
  ::EnterCriticalSection(&lock_);
  request_.reset();
  ::LeaveCriticalSection(&lock_);
}

bool WinInetTransport::Open(const HttpRequestSpec& spec) {
  HttpUrl url;
  // An unusable URL leaves the host empty: the connection then fails like any unreachable one.
  ParseHttpUrl(spec.url, url);
  ::EnterCriticalSection(&lock_);
  if (!aborted_) {
    // Asynchronous: a synchronous read returns only once its whole buffer is full, and neither
    // a time-out (while bytes keep coming) nor closing its handle (under Wine) ends it earlier.
    if (!spec.proxyHost.empty()) {
      std::wstring proxy = FormatWide(L"%s:%d", spec.proxyHost.c_str(), spec.proxyPort);
      session_.reset(::InternetOpenW(spec.userAgent.c_str(), INTERNET_OPEN_TYPE_PROXY, proxy.c_str(), nullptr,
                                     INTERNET_FLAG_ASYNC));
    } else {
      session_.reset(
          ::InternetOpenW(spec.userAgent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC));
    }
    if (session_ && ::InternetSetStatusCallbackW(session_.get(), &Completion::OnStatus) == INTERNET_INVALID_STATUS_CALLBACK) {
      session_.reset();
    }
  }
  if (HINTERNET session = session_.get()) {
    if (!spec.proxyUser.empty()) {
      ::InternetSetOptionW(session, INTERNET_OPTION_PROXY_USERNAME, const_cast<wchar_t*>(spec.proxyUser.c_str()),
                           static_cast<DWORD>(spec.proxyUser.size()));
    }
    if (!spec.proxyPassword.empty()) {
      ::InternetSetOptionW(session, INTERNET_OPTION_PROXY_PASSWORD, const_cast<wchar_t*>(spec.proxyPassword.c_str()),
                           static_cast<DWORD>(spec.proxyPassword.size()));
    }
    SetHandleTimeouts(session);
    DWORD retries = 1;
    ::InternetSetOptionW(session, INTERNET_OPTION_CONNECT_RETRIES, &retries, sizeof(retries));
    connection_.reset(
        ::InternetConnectW(session, url.host.c_str(), url.port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    // Wine ignores the session's time limits for its children, and a call pending on a closed
    // handle still ends only with its data or its time-out: limits on the connection keep every
    // later call bounded, also one the transfer gave up waiting for.
    SetHandleTimeouts(connection_.get());
  }
  OpenRequest(spec, url.object, url.secure);
  const bool opened = request_.valid();
  ::LeaveCriticalSection(&lock_);
  return opened;
}

void WinInetTransport::OpenRequest(const HttpRequestSpec& spec, const std::wstring& object, bool secure) {
  HINTERNET connection = connection_.get();
  if (!connection) return;
  if (completion_) completion_->Release();
  completion_ = new Completion;
  completion_->AddRef();  // the handle's, until its last callback
  const DWORD flags = spec.openFlags | INTERNET_FLAG_NO_AUTO_REDIRECT | (secure ? INTERNET_FLAG_SECURE : 0);
  request_.reset(::HttpOpenRequestW(connection, VerbText(spec.verb), object.c_str(), nullptr, nullptr, nullptr, flags,
                                    reinterpret_cast<DWORD_PTR>(completion_)));
  if (!request_) {
    completion_->Release();  // no handle, no last callback
    return;
  }
  PrepareRequestHandle(request_.get(), secure);
}

bool WinInetTransport::Send(const HttpRequestSpec& spec, DWORD& error) {
  HINTERNET request = RequestHandle();
  Completion* completion = completion_;
  if (!request || !completion) {
    error = ERROR_INTERNET_OPERATION_CANCELLED;
    return false;
  }
  completion->headers = spec.headers;
  if (spec.rangeStart != 0) {
    completion->headers += FormatWide(L"Range: bytes=%lld-\r\n", static_cast<long long>(spec.rangeStart));
  }
  completion->body = spec.body;
  const std::wstring& headers = completion->headers;
  void* body = completion->body.empty() ? nullptr : &completion->body[0];
  const DWORD bodyLength = static_cast<DWORD>(completion->body.size());

  // The send, its answer's headers included, is bounded by the handle's time limits; an abort
  // ends the wait at once.
  auto send = [&]() -> DWORD {
    ::ResetEvent(completion->done.get());
    BOOL sent = ::HttpSendRequestW(request, headers.empty() ? nullptr : headers.c_str(),
                                   static_cast<DWORD>(headers.size()), body, bodyLength);
    if (sent) return 0;
    DWORD code = ::GetLastError();
    if (code == ERROR_IO_PENDING) return completion->Await([&] { return RequestHandle() != nullptr; });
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

bool WinInetTransport::Reconnect(const HttpRequestSpec& spec, const std::wstring& url, DWORD& error) {
  HttpUrl target;
  if (!ParseHttpUrl(url, target)) {
    error = ERROR_HTTP_REDIRECT_FAILED;
    return false;
  }
  ::EnterCriticalSection(&lock_);
  bool opened = false;
  if (!aborted_) {
    request_.reset();
    connection_.reset(::InternetConnectW(session_.get(), target.host.c_str(), target.port, nullptr, nullptr,
                                         INTERNET_SERVICE_HTTP, 0, 0));
    SetHandleTimeouts(connection_.get());
    OpenRequest(spec, target.object, target.secure);
    opened = request_.valid();
  }
  const bool aborted = aborted_;
  ::LeaveCriticalSection(&lock_);
  if (!opened) error = aborted ? ERROR_INTERNET_OPERATION_CANCELLED : ERROR_HTTP_REDIRECT_FAILED;
  return opened;
}

bool WinInetTransport::FollowRedirects(const HttpRequestSpec& spec, DWORD& error) {
  std::wstring url = spec.url;
  for (int hops = 0;; ++hops) {
    HINTERNET request = RequestHandle();
    if (!IsRedirectStatus(QueryStatus(request))) return true;
    std::wstring location = QueryText(request, HTTP_QUERY_LOCATION);
    if (location.empty()) return true;  // nowhere to go: the answer stands as it is
    if (hops >= kMaxRedirects) {
      LogError(L"More than %d redirects for %s: the transfer fails.", kMaxRedirects, spec.url.c_str());
      error = kRedirectLoop;
      return false;
    }
    std::vector<wchar_t> combined(INTERNET_MAX_URL_LENGTH + 1);
    DWORD length = static_cast<DWORD>(combined.size());
    if (!::InternetCombineUrlW(url.c_str(), location.c_str(), combined.data(), &length, ICU_NO_ENCODE)) {
      error = ERROR_HTTP_REDIRECT_FAILED;
      return false;
    }
    url.assign(combined.data(), length);
    LogDebug(L"Redirect %d to %s", hops + 1, url.c_str());
    if (!Reconnect(spec, url, error)) return false;
    if (!Send(spec, error)) return false;
  }
}

void WinInetTransport::Describe(ResponseInfo& info) const {
  HINTERNET request = RequestHandle();
  if (!request) return;
  if (DWORD status = QueryStatus(request)) info.statusCode = static_cast<int>(status);
  // Read as text: the numeric form of the header is 32-bit.
  std::wstring length = QueryText(request, HTTP_QUERY_CONTENT_LENGTH);
  info.lengthAnnounced = !length.empty();
  info.contentLength = length.empty() ? 0 : _wcstoi64(length.c_str(), nullptr, 10);
  if (info.contentLength < 0) info.contentLength = 0;
  info.lastModified = QueryText(request, HTTP_QUERY_LAST_MODIFIED);
  info.server = QueryText(request, HTTP_QUERY_SERVER);
  info.rawHeaders = QueryText(request, HTTP_QUERY_RAW_HEADERS_CRLF);
}

void WinInetTransport::Receive(const HttpRequestSpec& spec, TransferSink& sink, ResponseInfo& info, int64_t cap,
                               TransferPace& pace) {
  std::vector<char> chunk(kReadChunkBytes);
  Completion* completion = completion_;
  bool ok = completion != nullptr;
  int64_t received = 0;
  ULONGLONG lastArrival = ::GetTickCount64();
  while (ok) {
    HINTERNET request = RequestHandle();
    if (sink.Cancelled() || !request) {
      ok = false;
      break;
    }
    // A read that does not wait hands over what has arrived, up to a whole chunk, at once; when
    // nothing has, it pends until something does, and the wait is the transfer's: its limits
    // are checked while it lasts, and a broken one ends it.
    INTERNET_BUFFERSW buffers = {};
    buffers.dwStructSize = sizeof(buffers);
    buffers.lpvBuffer = chunk.data();
    buffers.dwBufferLength = kReadChunkBytes;
    ::ResetEvent(completion->done.get());
    DWORD error = 0;
    if (!::InternetReadFileExW(request, &buffers, IRF_NO_WAIT, reinterpret_cast<DWORD_PTR>(completion))) {
      error = ::GetLastError();
      if (error == ERROR_IO_PENDING) {
        error = completion->Await([&] {
          if (sink.Cancelled() || !RequestHandle()) return false;
          info.limitHit = pace.Check(::GetTickCount64(), received);
          return info.limitHit == LimitHit::None;
        });
        // What arrived is handed over by the next read (a read that pended fills no buffer); a
        // cancel or an abort ends the loop at its start.
        if (error == 0) continue;
        if (info.limitHit == LimitHit::None && (sink.Cancelled() || !RequestHandle())) continue;
      }
      if (error == 0) error = ERROR_INTERNET_INTERNAL_ERROR;
    }
    const DWORD read = error == 0 ? buffers.dwBufferLength : 0;
    if (info.limitHit == LimitHit::None) {
      // Not every WinINet names a receive time-out as such: a failure that came only after the
      // whole time limit without a byte was one, and so was an end that came only then before the
      // announced length (a cut body either way; the time-out says why).
      const bool waitedOut = ::GetTickCount64() - lastArrival >= kHandleTimeoutMs * 9 / 10;
      if (error == 0 && read == 0 && waitedOut && info.lengthAnnounced && received < info.contentLength) {
        error = ERROR_INTERNET_TIMEOUT;
      }
      if (error != 0) {
        info.readError = waitedOut ? static_cast<DWORD>(ERROR_INTERNET_TIMEOUT) : error;
        ok = false;
        break;
      }
      if (read == 0) break;
      lastArrival = ::GetTickCount64();
      // Bytes past the cap are never handed on: the body stops at its cap.
      if (cap >= 0 && received + read > cap) {
        info.limitHit = LimitHit::TooLarge;
      } else {
        received += read;
        if (!sink.BodyArrived(chunk.data(), read)) {
          ok = false;
          break;
        }
        info.limitHit = pace.Check(::GetTickCount64(), received);
      }
    }
    if (info.limitHit != LimitHit::None) {
      LogLimitBroken(spec.url, info.limitHit, received, cap);
      ok = false;
    }
  }
  info.lastReadSucceeded = ok;
}

TransportResult WinInetTransport::Run(const HttpRequestSpec& spec, TransferSink& sink) {
  const bool fileKind = IsFileKind(spec.task.kind);
  if (fileKind && !spec.proxyHost.empty()) {
    LogDebug(L"Use curl first for download request with resolved proxy: %s:%d", spec.proxyHost.c_str(),
             spec.proxyPort);
    return TransportResult::PassOn;
  }
  const TransferLimits limits = TransferLimitsFor(spec.task);
  DWORD error = 0;
  if (!Open(spec)) {
    error = ERROR_INTERNET_CANNOT_CONNECT;
  } else if (Send(spec, error)) {
    FollowRedirects(spec, error);
  }
  ResponseInfo info;
  Describe(info);
  if (error == 0 && fileKind && IsChunkedSuccess(RequestHandle())) {
    if (spec.task.expectedSize > 0 || spec.task.digestChecked) {
      // WinINet ends a chunked body that breaks off as quietly as one that reaches its last
      // chunk; this task's size or digest tells a cut one, so the body is read here, once.
      LogDebug(L"Chunked body without a length: read as it comes, its end judged by the expected %s.",
               spec.task.expectedSize > 0 ? L"size" : L"digest");
    } else {
      // Nothing else would tell a cut body from a whole one: libcurl, which sees the last
      // chunk, fetches it instead.
      LogDebug(L"Chunked body without a length: libcurl fetches it, to see where it ends.");
      return TransportResult::PassOn;
    }
  }
  if (error == kRedirectLoop) {
    // A loop is the URL's own answer, not this road's failure: the other road would only walk
    // it again. The owner sees the last redirect's status.
    sink.Publish(info);
    sink.HeadersArrived();
    return TransportResult::Carried;
  }
  if (error != 0) {
    // A cancelled request must not start a second transfer of its own.
    if (!sink.Cancelled()) return TransportResult::PassOn;
    sink.Publish(info);
    return TransportResult::Carried;
  }
  const int64_t cap = BodyCap(limits, info.statusCode, spec.rangeStart);
  if (cap >= 0 && info.lengthAnnounced && info.contentLength > cap) {
    // Refused before a byte of it is read: nothing of such a body could be used.
    LogError(L"The answer for %s announces %lld bytes, more than the %lld it may have: the transfer fails.",
             spec.url.c_str(), static_cast<long long>(info.contentLength), static_cast<long long>(cap));
    info.limitHit = LimitHit::TooLarge;
    sink.Publish(info);
    return TransportResult::Carried;
  }
  sink.Publish(info);
  sink.HeadersArrived();
  // Counted from the answer on: what came before (a ticket's upload on a slow line) is bounded
  // by the handles' own time limits.
  TransferPace pace(limits, ::GetTickCount64());
  Receive(spec, sink, info, cap, pace);
  sink.Publish(info);
  return TransportResult::Carried;
}
