#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "common/FileBasics.h"
#include "common/InstallLog.h"
#include "common/TextConvert.h"
#include "common/UniqueHandle.h"
#include "net/CertificatePolicy.h"
#include "net/CurlDownload.h"
#include "net/ProxyResolver.h"
#include "system/SystemPrograms.h"

namespace {

static_assert(kCurlFileTooLarge == CURLE_FILESIZE_EXCEEDED, "libcurl's result for a refused length");

std::atomic<bool> g_preferDirect{false};

// libcurl follows redirects itself; without a limit (its default in this version) a redirect
// loop would run until the whole-transfer timeout.
constexpr long kMaxFollowedRedirects = 10;
constexpr int kMaxRedirectPasses = 10;
// Every receive and every wait for the socket is a costly round trip under a compatibility
// layer; libcurl's largest receive buffer takes in as much as the socket holds at once.
constexpr long kReceiveBufferBytes = CURL_MAX_READ_SIZE;
// libcurl hands the body over in pieces of at most 16 KiB whatever its buffer; one WriteFile
// per piece cost as much as the whole receive path, so pieces are gathered first.
constexpr size_t kWriteBatchBytes = 2u << 20;

struct TransferContext {
  HANDLE file = INVALID_HANDLE_VALUE;
  const CurlProgressCallback* progress = nullptr;
  std::vector<char> pending;
};

void FlushPending(TransferContext& context) {
  if (context.file != INVALID_HANDLE_VALUE && !context.pending.empty()) {
    WriteAll(context.file, context.pending.data(), context.pending.size());
  }
  context.pending.clear();
}

size_t WriteToFile(char* data, size_t size, size_t count, void* user) {
  auto* context = static_cast<TransferContext*>(user);
  const size_t bytes = size * count;
  if (context && context->file != INVALID_HANDLE_VALUE) {
    if (context->pending.size() + bytes > kWriteBatchBytes) FlushPending(*context);
    if (bytes >= kWriteBatchBytes) {
      WriteAll(context->file, data, bytes);
    } else {
      context->pending.insert(context->pending.end(), data, data + bytes);
    }
  }
  // A failed write must not fail the transfer; the callers check the file themselves.
  return bytes;
}

// The file holds everything received once a perform returns, as if written piece by piece.
CURLcode PerformAndFlush(CURL* curl, TransferContext& context) {
  const CURLcode res = curl_easy_perform(curl);
  FlushPending(context);
  return res;
}

int ReportProgress(void* user, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t, curl_off_t) {
  auto* context = static_cast<TransferContext*>(user);
  if (context && context->progress && *context->progress) {
    return (*context->progress)(static_cast<int64_t>(downloadNow), static_cast<int64_t>(downloadTotal));
  }
  return 0;
}

// A repeated perform must not append to what an earlier attempt left in the file.
void RestartOutput(HANDLE file) {
  if (file == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER zero = {};
  ::SetFilePointerEx(file, zero, nullptr, FILE_BEGIN);
  ::SetEndOfFile(file);
}

long ResponseCode(CURL* curl) {
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

}  // namespace

void EnsureCurlInitialized() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool PreferDirectMode() { return g_preferDirect.load(); }
void ResetPreferDirectModeForTesting() { g_preferDirect.store(false); }

namespace {

int Transfer(const std::string& url, HANDLE file, const CurlProgressCallback& progress, const std::string& headerValue,
             int headerKind, int postFlag, const std::string& postFields, int* result, int64_t maxFileBytes);

}  // namespace

int CurlDownload(const std::string& url, const std::wstring& filePath, const CurlProgressCallback& progress,
                 const std::string& headerValue, int headerKind, int postFlag, const std::string& postFields,
                 int* result, int64_t maxFileBytes) {
  UniqueHandle output(::CreateFileW(filePath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (output) {
    // The elevated installer writes the file; ordinary users must still be able to replace it.
    std::wstring parameters = L"\"" + filePath + L"\" /grant Users:M /T";
    std::wstring icacls = SystemProgramPath(L"icacls.exe");
    if (!icacls.empty()) ::ShellExecuteW(nullptr, L"open", icacls.c_str(), parameters.c_str(), nullptr, SW_HIDE);
  }
  return Transfer(url, output ? output.get() : INVALID_HANDLE_VALUE, progress, headerValue, headerKind, postFlag,
                  postFields, result, maxFileBytes);
}

int CurlDownloadToFile(const std::string& url, HANDLE file, const CurlProgressCallback& progress, int* result,
                       int64_t maxFileBytes) {
  return Transfer(url, file != nullptr ? file : INVALID_HANDLE_VALUE, progress, std::string(), kCurlHeaderReferer,
                  0, std::string(), result, maxFileBytes);
}

namespace {

int Transfer(const std::string& url, HANDLE file, const CurlProgressCallback& progress, const std::string& headerValue,
             int headerKind, int postFlag, const std::string& postFields, int* result, int64_t maxFileBytes) {
  int status = 200;
  if (result) *result = CURLE_OK;
  EnsureCurlInitialized();
  CURL* curl = curl_easy_init();
  if (!curl) {
    // No transfer happened: no status, never a success.
    LogError(L"curl_easy_init failed for %s", Utf8ToWide(url).c_str());
    return 0;
  }
  const std::wstring wideUrl = Utf8ToWide(url);

  TransferContext context;
  context.file = file;
  context.progress = &progress;
  if (context.file != INVALID_HANDLE_VALUE) context.pending.reserve(kWriteBatchBytes);

  curl_slist* headers = nullptr;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, CertificatePolicy::kCurlCaBundle);
  CertificatePolicy::ApplyToCurl(curl);
  if (!postFields.empty()) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postFields.c_str());
  if (!headerValue.empty()) {
    std::string line = (headerKind == kCurlHeaderAuthorization ? "Authorization" : "Referer");
    line += ": " + headerValue;
    headers = curl_slist_append(headers, line.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  }
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxFollowedRedirects);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &context);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ReportProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &context);

  bool proxied = false;
  if (PreferDirectMode()) {
    LogDebug(L"Curl prefer direct mode is enabled, skip proxy: %s", wideUrl.c_str());
  } else {
    std::string lan = LanProxyServer();
    if (!lan.empty()) {
      std::string p = PickProxyForScheme(wideUrl, lan);
      if (!p.empty()) {
        curl_easy_setopt(curl, CURLOPT_PROXY, p.c_str());
        proxied = true;
      }
    } else {
      std::wstring resolved;
      if (ResolveProxyForUrl(wideUrl, resolved)) {
        std::string p = PickProxyForScheme(wideUrl, WideToUtf8(resolved));
        if (!p.empty()) {
          curl_easy_setopt(curl, CURLOPT_PROXY, p.c_str());
          proxied = true;
          LogDebug(L"Curl use resolved PAC proxy: %s", resolved.c_str());
        }
      }
    }
  }
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
  if (postFlag == 1) curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 600L);
  // libcurl refuses an announced length over the cap before the body; a body without one is
  // stopped by the caller's progress callback.
  if (maxFileBytes > 0) curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxFileBytes));

  CURLcode res = PerformAndFlush(curl, context);
  status = static_cast<int>(ResponseCode(curl));

  // A 302 that libcurl did not follow (no usable Location) is fetched again from where it
  // ended; when libcurl stopped at its own redirect limit the loop is not worth repeating.
  for (int pass = 1; status == 302 && pass <= kMaxRedirectPasses && res != CURLE_TOO_MANY_REDIRECTS; ++pass) {
    char* effective = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    if (!effective) continue;
    std::string next = effective;
    curl_easy_setopt(curl, CURLOPT_URL, next.c_str());
    RestartOutput(context.file);
    res = PerformAndFlush(curl, context);
    status = static_cast<int>(ResponseCode(curl));
    LogDebug(L"RedirectTimes:%d, RedirectURL: %s, RedirectResponescode: %d", pass, Utf8ToWide(next).c_str(), status);
  }

  if (res != CURLE_OK && proxied) {
    LogDebug(L"Curl with proxy failed, retry direct: %s", wideUrl.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    RestartOutput(context.file);
    res = PerformAndFlush(curl, context);
    status = static_cast<int>(ResponseCode(curl));
    if (res == CURLE_OK && status >= 200 && status <= 399) {
      LogDebug(L"%s", L"Curl direct fallback succeeded, enable prefer direct mode.");
      g_preferDirect.store(true);
    }
  }

  if (res != CURLE_OK) {
    LogDebug(L"Failed on access: %s, status error:%d, error: %s, res: %d", wideUrl.c_str(), status,
             Utf8ToWide(curl_easy_strerror(res)).c_str(), static_cast<int>(res));
    // A body cut off after a 2xx status line is a failed transfer, never a success: callers
    // judge the outcome by this status alone.
    if (status >= 200 && status <= 299) status = 0;
  } else {
    LogDebug(L"Succeed on access: %s", wideUrl.c_str());
  }

  if (result) *result = static_cast<int>(res);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return status;
}

}  // namespace
