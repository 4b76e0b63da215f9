#include <winsock2.h>
#include <windows.h>
#include <process.h>

#include <algorithm>
#include <new>
#include <vector>

#include "common/InstallLog.h"
#include "net/CurlTransport.h"
#include "net/RequestEngine.h"
#include "net/WinInetTransport.h"
#include "system/ArrivalDigest.h"

namespace {

const wchar_t kWindowClass[] = L"virariz_http_event_wnd";
constexpr UINT_PTR kHousekeepingTimer = 30;
constexpr UINT kHousekeepingPeriodMs = 100;

// A fast link fills the buffer far quicker than a 100-500 ms drain tick empties it; these
// bound what a 32-bit process holds per download.
std::atomic<size_t> g_drainMark{1u << 20};
std::atomic<size_t> g_bufferLimit{4u << 20};

bool ThreadEnded(HANDLE thread) { return !thread || ::WaitForSingleObject(thread, 0) != WAIT_TIMEOUT; }

}  // namespace

// --- receive buffer -------------------------------------------------------------------------

namespace inner {

void ReceiveBuffer::Append(const char* data, size_t size) {
  Lock lock(*this);
  data_.append(data, size);
}

void ReceiveBuffer::Take(std::string& out) {
  // Handed over without a copy. The buffer keeps `out`'s old storage: an owner that drains into
  // the same string every time makes the two allocations alternate instead of growing anew.
  Lock lock(*this);
  out.swap(data_);
  data_.clear();
}

size_t ReceiveBuffer::Size() const {
  Lock lock(*this);
  return data_.size();
}

}  // namespace inner

// --- request --------------------------------------------------------------------------------

HttpRequest::HttpRequest(int id, HWND managerWindow, const HttpRequestSpec& spec, bool boundedBuffer)
    : id_(id), window_(managerWindow), spec_(spec), requestedKind_(spec.task.kind), bounded_(boundedBuffer) {
  ::InitializeCriticalSection(&specLock_);
  // Exactly one owner closes the file from here on: the request, or whoever takes it.
  if (IsOpenHandle(spec_.task.fileHandle)) file_.reset(spec_.task.fileHandle);
  spec_.task.fileHandle = nullptr;
  drained_.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  chain_.push_back(std::make_unique<WinInetTransport>());
  chain_.push_back(std::make_unique<CurlTransport>());
}

HttpRequest::~HttpRequest() {
  if (timerSet_) ::KillTimer(window_, static_cast<UINT_PTR>(id_));
  chain_.clear();
  ::DeleteCriticalSection(&specLock_);
}

HttpRequestSpec HttpRequest::GetSpec() const {
  ::EnterCriticalSection(&specLock_);
  HttpRequestSpec copy = spec_;
  ::LeaveCriticalSection(&specLock_);
  return copy;
}

HANDLE HttpRequest::File() const {
  ::EnterCriticalSection(&specLock_);
  HANDLE file = file_.get();
  ::LeaveCriticalSection(&specLock_);
  return file;
}

UniqueHandle HttpRequest::TakeFile() {
  ::EnterCriticalSection(&specLock_);
  UniqueHandle file = std::move(file_);
  ::LeaveCriticalSection(&specLock_);
  return file;
}

void HttpRequest::TakeReceived(std::string& out) {
  buffer_.Take(out);
  drainRequested_.store(false);
  if (drained_) ::SetEvent(drained_.get());
}

void HttpRequest::Start() {
  startTime_ = ::GetTickCount64();
  if (spec_.timeoutMs != 0) {
    timerSet_ = ::SetTimer(window_, static_cast<UINT_PTR>(id_), static_cast<UINT>(spec_.timeoutMs), nullptr) != 0;
  }
  transferThread_.reset(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, TransferThreadProc, this, 0, nullptr)));
  if (!transferThread_) SendStage(kStageFinished);
}

unsigned __stdcall HttpRequest::TransferThreadProc(void* self) {
  static_cast<HttpRequest*>(self)->RunTransfer();
  return 0;
}

void HttpRequest::RunTransfer() {
  for (const std::unique_ptr<Transport>& transport : chain_) {
    ::EnterCriticalSection(&specLock_);
    // Checked and set together with the abort's look at it: a cancelled request starts no
    // further transport, and an abort always reaches the one running.
    const bool aborted = aborted_.load();
    if (!aborted) active_ = transport.get();
    ::LeaveCriticalSection(&specLock_);
    if (aborted) break;
    const TransportResult result = transport->Run(GetSpec(), *this);
    ::EnterCriticalSection(&specLock_);
    active_ = nullptr;
    ::LeaveCriticalSection(&specLock_);
    if (result == TransportResult::Carried) break;
  }
  SendStage(kStageFinished);
  for (const std::unique_ptr<Transport>& transport : chain_) transport->Release();
}

void HttpRequest::SendStage(HttpStage stage) {
  ::SendNotifyMessageW(window_, WM_HTTP_STAGE, static_cast<WPARAM>(id_), static_cast<LPARAM>(stage));
}

void HttpRequest::Publish(const ResponseInfo& info) {
  ::EnterCriticalSection(&specLock_);
  published_ = info;
  ::LeaveCriticalSection(&specLock_);
}

void HttpRequest::TakePublished() {
  ::EnterCriticalSection(&specLock_);
  response_ = published_;
  ::LeaveCriticalSection(&specLock_);
}

bool HttpRequest::BodyArrived(const char* data, size_t size) {
  received_.fetch_add(static_cast<int64_t>(size));
  // Reads come in any size up to a whole chunk: one that would carry a bounded buffer past its
  // limit waits for the owner first, so that the buffer, and every piece the owner takes from
  // it, stays within the limit.
  if (bounded_) WaitForRoom(size);
  try {
    buffer_.Append(data, size);
  } catch (const std::bad_alloc&) {
    // A body kept whole in memory outgrew the process: the transfer fails, the process lives.
    return false;
  }
  size_t buffered = buffer_.Size();
  size_t peak = peakBuffered_.load();
  while (buffered > peak && !peakBuffered_.compare_exchange_weak(peak, buffered)) {
  }
  if (bounded_ && buffered >= g_drainMark.load()) RequestDrain();
  return !aborted_.load();
}

void HttpRequest::RequestDrain() {
  if (!drainRequested_.exchange(true)) ::PostMessageW(window_, WM_HTTP_DRAIN, static_cast<WPARAM>(id_), 0);
}

void HttpRequest::WaitForRoom(size_t incoming) {
  // Reading on would only grow memory: wait until the owner has taken the bytes.
  for (;;) {
    const size_t buffered = buffer_.Size();
    if (buffered == 0 || buffered + incoming <= g_bufferLimit.load() || aborted_.load()) return;
    RequestDrain();
    ::WaitForSingleObject(drained_.get(), 100);
  }
}

HANDLE HttpRequest::CutFileToEmpty() {
  HANDLE file = nullptr;
  if (file_) {
    LARGE_INTEGER zero{};
    if (::SetFilePointerEx(file_.get(), zero, nullptr, FILE_BEGIN) && ::SetEndOfFile(file_.get())) {
      file = file_.get();
    } else {
      file_.reset();
    }
  }
  // What was digested on the way no longer describes the file.
  if (spec_.task.arrival) spec_.task.arrival->Abandon();
  return file;
}

HANDLE HttpRequest::RestartFile() {
  ::EnterCriticalSection(&specLock_);
  // The file is written afresh through the request's own handle, so that it is never closed
  // and opened again by name between the roads. A handle that cannot be cut back to empty
  // (opened for appending only) goes, and the file is then written by its name.
  HANDLE file = CutFileToEmpty();
  spec_.task.kind = TransferKind::CurlFallback;
  ::LeaveCriticalSection(&specLock_);
  return file;
}

bool HttpRequest::RestartBody() {
  ::EnterCriticalSection(&specLock_);
  const bool cut = CutFileToEmpty() != nullptr;
  spec_.rangeStart = 0;
  ::LeaveCriticalSection(&specLock_);
  return cut;
}

void HttpRequest::Progress(int value) {
  ::PostMessageW(window_, WM_HTTP_PROGRESS, static_cast<WPARAM>(value), 0);
}

void HttpRequest::Abort() {
  aborted_.store(true);
  if (drained_) ::SetEvent(drained_.get());
  ::EnterCriticalSection(&specLock_);
  if (active_) active_->Abort();
  ::LeaveCriticalSection(&specLock_);
}

void HttpRequest::AbortForShutdown() {
  shuttingDown_.store(true);
  Abort();
}

bool HttpRequest::ThreadsEnded() const { return ThreadEnded(transferThread_.get()); }

void HttpRequest::CollectThreadHandles(std::deque<HANDLE>& out) const {
  if (!ThreadEnded(transferThread_.get())) out.push_back(transferThread_.get());
}

// --- manager --------------------------------------------------------------------------------

void HttpRequestManager::SetReceiveBufferLimits(size_t drainMark, size_t limit) {
  g_drainMark.store(drainMark);
  g_bufferLimit.store(limit);
}

HttpRequestManager::HttpRequestManager() {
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

HttpRequestManager::~HttpRequestManager() {
  if (window_) {
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
  std::deque<HttpRequest*> all(running_.begin(), running_.end());
  all.insert(all.end(), retired_.begin(), retired_.end());
  running_.clear();
  retired_.clear();
  std::deque<HANDLE> threads;
  for (HttpRequest* request : all) {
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
  for (HttpRequest* request : all) {
    // A worker still blocked after the wait is not stopped by force: killed inside WinINet or
    // the heap it could leave their locks held and hang the whole process. It ends by itself
    // within its handles' time limits and keeps its request, which is therefore not freed.
    if (request->ThreadsEnded()) delete request;
  }
}

int HttpRequestManager::StartRequest(const HttpRequestSpec& spec) {
  ::SetTimer(window_, kHousekeepingTimer, kHousekeepingPeriodMs, nullptr);
  const int id = nextId_++;
  auto* request = new HttpRequest(id, window_, spec, DrainsWhileReceiving(spec));
  running_.push_back(request);
  request->Start();
  return id;
}

HttpRequest* HttpRequestManager::FindRequest(int id) {
  for (HttpRequest* request : running_) {
    if (request->GetId() == id) return request;
  }
  return nullptr;
}

void HttpRequestManager::CancelRequest(int id) {
  for (auto it = running_.begin(); it != running_.end(); ++it) {
    if ((*it)->GetId() != id) continue;
    HttpRequest* request = *it;
    request->Abort();
    running_.erase(it);
    retired_.push_back(request);
    return;
  }
}

bool HttpRequestManager::PurgeOne() {
  for (auto it = retired_.begin(); it != retired_.end(); ++it) {
    if (!(*it)->ThreadsEnded()) continue;
    delete *it;
    retired_.erase(it);
    return true;
  }
  return false;
}

void HttpRequestManager::OnTimer(UINT_PTR id) {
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
  if (HttpRequest* request = FindRequest(static_cast<int>(id))) {
    OnTimeout(*request);
    CancelRequest(static_cast<int>(id));
  }
}

void HttpRequestManager::OnStage(int id, int stage) {
  HttpRequest* request = FindRequest(id);
  if (!request) return;  // cancelled or unknown: its late stages are dropped
  switch (stage) {
    case kStageHeaders:
      request->TakePublished();
      OnHeaders(*request);
      break;
    case kStageFinished:
      request->TakePublished();
      OnFinished(*request);
      CancelRequest(id);
      break;
    default:
      break;
  }
}

LRESULT CALLBACK HttpRequestManager::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* manager = reinterpret_cast<HttpRequestManager*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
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
      if (HttpRequest* request = manager->FindRequest(static_cast<int>(wParam))) {
        manager->OnReceiveBufferFull(*request);
      }
      return 0;
    default:
      return ::DefWindowProcW(window, message, wParam, lParam);
  }
}
