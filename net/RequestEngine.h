// The asynchronous request engine: every WinINet and libcurl file or form transfer of the
// installer. A caller hands an HttpRequestSpec to an HttpRequestManager and gets a request id at
// once; a worker thread per request walks its transports (WinINet, then libcurl, see
// Transport.h), and every result comes back on the thread that owns the manager's hidden window
// as calls of the manager's virtual operations.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "common/UniqueHandle.h"
#include "net/HttpRequestSpec.h"
#include "net/Transport.h"

// Messages of the manager's window.
constexpr UINT WM_HTTP_STAGE = 0x8030;     // wParam request id, lParam HttpStage
constexpr UINT WM_HTTP_PROGRESS = 0x8031;  // wParam progress 0-49 of the libcurl road
constexpr UINT WM_HTTP_DRAIN = 0x8032;     // wParam request id: its receive buffer wants draining

enum HttpStage { kStageHeaders = 1, kStageFinished = 2 };

namespace inner {

// Owns one critical section for the life of the object.
class CriticalSectionOwner {
 public:
  CriticalSectionOwner() { ::InitializeCriticalSection(&section_); }
  virtual ~CriticalSectionOwner() { ::DeleteCriticalSection(&section_); }
  CriticalSectionOwner(const CriticalSectionOwner&) = delete;
  CriticalSectionOwner& operator=(const CriticalSectionOwner&) = delete;

 protected:
  class Lock {
   public:
    explicit Lock(const CriticalSectionOwner& owner) : section_(&owner.section_) { ::EnterCriticalSection(section_); }
    ~Lock() { ::LeaveCriticalSection(section_); }

   private:
    CRITICAL_SECTION* section_;
  };

 private:
  mutable CRITICAL_SECTION section_;
};

// Bytes received but not yet taken by the owner. The transfer thread appends, the owner takes.
class ReceiveBuffer : public CriticalSectionOwner {
 public:
  void Append(const char* data, size_t size);
  // Moves everything buffered into `out` (replacing its content).
  void Take(std::string& out);
  size_t Size() const;

 private:
  std::string data_;
};

}  // namespace inner

class HttpRequestManager;

class HttpRequest : private TransferSink {
 public:
  ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  int GetId() const { return id_; }
  // A copy of the request's HttpRequestSpec; the engine changes the task's kind when it hands the transfer
  // to libcurl. Its task's fileHandle is always null: the request owns the file (File()).
  HttpRequestSpec GetSpec() const;
  // The kind the caller asked for (GetSpec()'s task kind reads CurlFallback once libcurl took over).
  TransferKind RequestedKind() const { return requestedKind_; }
  // The file the body goes to, moved in from the task when the request started; null when
  // there is none or it was taken. The owner writes to it from its own thread only while the
  // WinINet road receives; the libcurl road writes to it itself.
  HANDLE File() const;
  // Takes the file out of the request: the caller closes it (or keeps it) from now on.
  UniqueHandle TakeFile();
  // The server answered a resumed request with the whole body: the file is cut back to empty
  // and the body counted from byte 0 (GetSpec()'s rangeStart becomes 0). False, with the file
  // gone from the request, when it cannot be cut back.
  bool RestartBody();
  const ResponseInfo& GetResponseInfo() const { return response_; }
  int64_t GetReceivedBytes() const { return received_.load(); }
  uint64_t GetStartTime() const { return startTime_; }
  // Moves the buffered body bytes into `out` and lets a waiting transfer thread go on.
  void TakeReceived(std::string& out);
  size_t GetBufferedBytes() const { return buffer_.Size(); }
  // The largest number of bytes the buffer ever held (memory bound checks).
  size_t GetPeakBufferedBytes() const { return peakBuffered_.load(); }

 private:
  friend class HttpRequestManager;
  HttpRequest(int id, HWND managerWindow, const HttpRequestSpec& spec, bool boundedBuffer);

  void Start();          // on the caller's thread: the time limit and the transfer thread
  void TakePublished();  // on the manager's thread, at each stage: the answer as far as it is known
  void Abort();          // cancellation: unblock the worker and stop it from going on
  void AbortForShutdown();  // the manager is going away: also stop a libcurl transfer
  bool ThreadsEnded() const;
  void CollectThreadHandles(std::deque<HANDLE>& out) const;

  static unsigned __stdcall TransferThreadProc(void* self);
  void RunTransfer();
  // Asks the owner once to take the buffered bytes (again after each time it has).
  void RequestDrain();
  // Waits until `incoming` more bytes fit within the buffer's limit (an empty buffer takes any).
  void WaitForRoom(size_t incoming);
  void SendStage(HttpStage stage);
  // Under specLock_: cuts the file back to empty (dropping a handle that cannot be) and abandons
  // the digests taken of what it held. Returns the file, null when there is none.
  HANDLE CutFileToEmpty();

  // TransferSink, on the transfer thread.
  bool Cancelled() const override { return aborted_.load(); }
  bool ShuttingDown() const override { return shuttingDown_.load(); }
  void Publish(const ResponseInfo& info) override;
  void HeadersArrived() override { SendStage(kStageHeaders); }
  bool BodyArrived(const char* data, size_t size) override;
  HANDLE RestartFile() override;
  void Progress(int value) override;

  const int id_;
  const HWND window_;
  // The request's task, file, published answer and running transport.
  mutable CRITICAL_SECTION specLock_;
  HttpRequestSpec spec_;
  const TransferKind requestedKind_;
  UniqueHandle file_;
  ResponseInfo published_;
  std::vector<std::unique_ptr<Transport>> chain_;
  Transport* active_ = nullptr;
  const bool bounded_;
  uint64_t startTime_ = 0;
  ResponseInfo response_;  // the manager's thread's copy
  inner::ReceiveBuffer buffer_;
  std::atomic<int64_t> received_{0};
  std::atomic<size_t> peakBuffered_{0};
  std::atomic<bool> aborted_{false};
  std::atomic<bool> shuttingDown_{false};
  std::atomic<bool> drainRequested_{false};
  UniqueHandle drained_;  // auto-reset event: the owner took bytes
  UniqueHandle transferThread_;
  bool timerSet_ = false;
};

class HttpRequestManager {
 public:
  HttpRequestManager();
  virtual ~HttpRequestManager();
  HttpRequestManager(const HttpRequestManager&) = delete;
  HttpRequestManager& operator=(const HttpRequestManager&) = delete;

  // The response headers are in (ResponseInfo filled).
  virtual void OnHeaders(HttpRequest& request) {}
  // The transfer ended, successfully or not; the request is cancelled right after.
  virtual void OnFinished(HttpRequest& request) {}
  // The request's timeoutMs elapsed; the request is cancelled right after.
  virtual void OnTimeout(HttpRequest& request) {}
  // Progress 0-49 reported by the libcurl road.
  virtual void OnProgress(int value) {}

  // Starts a request and returns its id at once; every failure arrives later as an event.
  int StartRequest(const HttpRequestSpec& spec);
  // The running request with that id, or null (retired requests are not found).
  HttpRequest* FindRequest(int id);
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
  virtual void OnReceiveBufferFull(HttpRequest& request) {}

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void OnTimer(UINT_PTR id);
  void OnStage(int id, int stage);
  bool PurgeOne();

  HWND window_ = nullptr;
  std::deque<HttpRequest*> running_;
  std::deque<HttpRequest*> retired_;
  int nextId_ = 100;
};

// The HttpRequestSpec every download passes to StartRequest: the task, the URL, the resume offset, and
// the proxy the user's configuration names for the URL.
HttpRequestSpec DownloadHeader(const TransferTask& task, const std::wstring& url);
