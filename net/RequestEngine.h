// The asynchronous request engine: every WinINet transfer of the installer. A caller hands an
// HttpRequestSpec to an FCHttpRequestManager and gets a request id at once; two worker threads
// per request do the blocking work, and every result comes back on the thread that owns the
// manager's hidden window as calls of the manager's virtual operations.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

#include "net/HttpRequestSpec.h"

// Messages of the manager's window.
constexpr UINT WM_HTTP_STAGE = 0x8030;     // wParam request id, lParam HttpStage
constexpr UINT WM_HTTP_PROGRESS = 0x8031;  // wParam progress 0-49 of the libcurl road
constexpr UINT WM_HTTP_DRAIN = 0x8032;     // wParam request id: its receive buffer wants draining

enum HttpStage { kStageConnected = 0, kStageHeaders = 1, kStageFinished = 2 };

struct ResponseInfo {
  int statusCode = 0;
  int64_t contentLength = 0;  // 0 when the header is absent; 64-bit for bodies over 4 GiB
  bool lengthAnnounced = false;  // a Content-Length header came (a chunked body has none)
  std::wstring lastModified;
  std::wstring server;
  std::wstring rawHeaders;
  bool lastReadSucceeded = false;
  DWORD readError = 0;  // WinINet's error when the last body read failed
  int curlResult = 0;   // libcurl's result code when libcurl did the transfer
};

namespace inner {

// Owns one critical section for the life of the object.
class FCAutoCSec {
 public:
  FCAutoCSec() { ::InitializeCriticalSection(&section_); }
  virtual ~FCAutoCSec() { ::DeleteCriticalSection(&section_); }
  FCAutoCSec(const FCAutoCSec&) = delete;
  FCAutoCSec& operator=(const FCAutoCSec&) = delete;

 protected:
  class Lock {
   public:
    explicit Lock(const FCAutoCSec& owner) : section_(&owner.section_) { ::EnterCriticalSection(section_); }
    ~Lock() { ::LeaveCriticalSection(section_); }

   private:
    CRITICAL_SECTION* section_;
  };

 private:
  mutable CRITICAL_SECTION section_;
};

// Bytes received but not yet taken by the owner. The transfer thread appends, the owner takes.
class CReceiveBuffer : public FCAutoCSec {
 public:
  void Append(const char* data, size_t size);
  // Moves everything buffered into `out` (replacing its content).
  void Take(std::string& out);
  size_t Size() const;

 private:
  std::string data_;
};

}  // namespace inner

class FCHttpRequestManager;

class FCHttpRequest {
 public:
  virtual ~FCHttpRequest();
  FCHttpRequest(const FCHttpRequest&) = delete;
  FCHttpRequest& operator=(const FCHttpRequest&) = delete;

  int GetId() const { return id_; }
  // A copy of the request's spec; the engine changes the task's kind and file handle when it
  // hands the transfer to libcurl.
  HttpRequestSpec GetSpec() const;
  const ResponseInfo& GetResponseInfo() const { return response_; }
  int64_t GetReceivedBytes() const { return received_.load(); }
  uint64_t GetStartTime() const { return startTime_; }
  // Moves the buffered body bytes into `out` and lets a waiting transfer thread go on.
  void TakeReceived(std::string& out);
  size_t GetBufferedBytes() const { return buffer_.Size(); }
  // The largest number of bytes the buffer ever held (memory bound checks).
  size_t GetPeakBufferedBytes() const { return peakBuffered_.load(); }

 private:
  friend class FCHttpRequestManager;
  FCHttpRequest(int id, HWND managerWindow, const HttpRequestSpec& spec, bool boundedBuffer);

  void StartConnect();            // on the caller's thread: opens the session and starts the connect thread
  void OnConnected();             // stage 0 on the UI thread: open the request, start the transfer
  void FillResponseInfo();        // stage 1 on the UI thread
  void OnFinishedStage();         // stage 2 on the UI thread, before OnFinished
  void Abort();                   // cancellation: unblock the worker and stop it from going on
  void AbortForShutdown();        // the manager is going away: also stop a libcurl transfer
  bool ThreadsEnded() const;
  void CollectThreadHandles(std::deque<HANDLE>& out) const;

  static unsigned __stdcall ConnectThreadProc(void* self);
  static unsigned __stdcall TransferThreadProc(void* self);
  void RunTransfer();
  bool SendRequest(DWORD& error);
  // Follows the answer's redirects on fresh requests, at most kMaxRedirects of them.
  bool FollowRedirects(DWORD& error);
  void ReceiveBody();
  void RunCurlFallback();
  void WaitForDrain(size_t buffered);
  void SendStage(HttpStage stage);

  const int id_;
  const HWND window_;
  mutable CRITICAL_SECTION specLock_;  // the request's task, and handle creation against cancellation
  HttpRequestSpec spec_;
  const bool bounded_;
  uint64_t startTime_ = 0;
  int scheme_ = 0;
  unsigned short port_ = 0;
  std::wstring host_;
  std::wstring object_;
  ResponseInfo response_;
  inner::CReceiveBuffer buffer_;
  std::atomic<int64_t> received_{0};
  std::atomic<size_t> peakBuffered_{0};
  std::atomic<int> curlStatus_{-1};
  std::atomic<bool> lastReadOk_{false};
  std::atomic<DWORD> readError_{0};
  std::atomic<int> curlResult_{0};
  std::atomic<bool> aborted_{false};
  std::atomic<bool> shuttingDown_{false};
  std::atomic<bool> drainRequested_{false};
  HANDLE drained_ = nullptr;  // auto-reset event: the owner took bytes
  std::atomic<void*> session_{nullptr};
  std::atomic<void*> connection_{nullptr};
  std::atomic<void*> request_{nullptr};
  HANDLE connectThread_ = nullptr;
  HANDLE transferThread_ = nullptr;
  bool timerSet_ = false;
};

class FCHttpRequestManager {
 public:
  FCHttpRequestManager();
  virtual ~FCHttpRequestManager();
  FCHttpRequestManager(const FCHttpRequestManager&) = delete;
  FCHttpRequestManager& operator=(const FCHttpRequestManager&) = delete;

  // The response headers are in (ResponseInfo filled).
  virtual void OnHeaders(FCHttpRequest& request) {}
  // The transfer ended, successfully or not; the request is cancelled right after.
  virtual void OnFinished(FCHttpRequest& request) {}
  // The spec's timeoutMs elapsed; the request is cancelled right after.
  virtual void OnTimeout(FCHttpRequest& request) {}
  // Progress 0-49 reported by the libcurl road.
  virtual void OnProgress(int value) {}

  // Starts a request and returns its id at once; every failure arrives later as an event.
  int StartRequest(const HttpRequestSpec& spec);
  // The running request with that id, or null (retired requests are not found).
  FCHttpRequest* FindRequest(int id);
  // Aborts the request's blocking call and retires it; it raises no further events.
  void CancelRequest(int id);

  HWND GetManagerWindow() const { return window_; }
  size_t GetRunningCount() const { return running_.size(); }
  size_t GetRetiredCount() const { return retired_.size(); }

  // Limits of the receive buffer of requests whose owner drains it while the body arrives:
  // past `drainMark` bytes the owner is asked to drain, past `limit` the transfer thread waits
  // until it has. Tests shrink them.
  static void SetReceiveBufferLimits(size_t drainMark, size_t limit);
  // How long the destructor waits for worker threads (3000 ms).
  static constexpr DWORD kShutdownWaitMs = 3000;

 protected:
  // Asked once per request when it starts: true when this owner drains the receive buffer while
  // the body arrives (then the buffer is bounded); false keeps the whole body in memory.
  virtual bool DrainsWhileReceiving(const HttpRequestSpec& spec) const { return false; }
  // The receive buffer of a draining request passed the drain mark; TakeReceived now.
  virtual void OnReceiveBufferFull(FCHttpRequest& request) {}

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void OnTimer(UINT_PTR id);
  void OnStage(int id, int stage);
  bool PurgeOne();

  HWND window_ = nullptr;
  std::deque<FCHttpRequest*> running_;
  std::deque<FCHttpRequest*> retired_;
  int nextId_ = 100;
};

// The spec every download passes to StartRequest: the task, the URL, the resume offset, and
// the proxy the user's configuration names for the URL.
HttpRequestSpec DownloadHeader(const TransferTask& task, const std::wstring& url);
