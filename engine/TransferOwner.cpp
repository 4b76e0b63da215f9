#include "engine/TransferOwner.h"

#include <algorithm>

#include "common/FileBasics.h"
#include "common/InstallLog.h"
#include "common/ProblemTags.h"

namespace {

constexpr UINT kFastTickMs = 100;
constexpr UINT kLargeBodyTickMs = 500;
constexpr int64_t kLargeBody = 10000000;

// The kinds whose body goes to the task's file while it arrives. The update archive is written
// as it comes too: kept whole in memory it could exhaust the 32-bit process.
bool WritesWhileReceiving(const TransferTask& task) {
  switch (task.kind) {
    case TransferKind::ManifestFile:
      return true;
    case TransferKind::ComponentFile:
    case TransferKind::UpdateArchive:
      return IsOpenHandle(task.fileHandle);
    default:
      return false;
  }
}

}  // namespace

bool CTransferOwner::DrainsWhileReceiving(const HttpRequestSpec& spec) const { return WritesWhileReceiving(spec.task); }

void CTransferOwner::DrainToFile(FCHttpRequest& request) {
  const HttpRequestSpec spec = request.GetSpec();
  if (!WritesWhileReceiving(spec.task)) return;
  request.TakeReceived(drainBuffer_);
  if (!drainBuffer_.empty()) WriteBody(request.GetId(), spec.task.fileHandle, drainBuffer_.data(), drainBuffer_.size());
}

void CTransferOwner::WriteBody(int id, HANDLE file, const char* data, size_t size) {
  const bool written = WriteAll(file, data, size);
  if (id != hashedRequest_ || !written_) return;
  // A digest of bytes that did not all reach the file would vouch for a file that is not there.
  if (!written || !written_->Update(data, size)) written_.reset();
}

void CTransferOwner::HashWhileWriting(int id, std::unique_ptr<Md5Stream> stream) {
  hashedRequest_ = id;
  written_ = std::move(stream);
}

std::unique_ptr<Md5Stream> CTransferOwner::TakeWrittenDigest(int id) {
  if (id == 0 || id != hashedRequest_) return nullptr;
  hashedRequest_ = 0;
  return std::move(written_);
}

void CTransferOwner::OnReceiveBufferFull(FCHttpRequest& request) { DrainToFile(request); }

void CTransferOwner::OnHeaders(FCHttpRequest& request) {
  const HttpRequestSpec spec = request.GetSpec();
  const ResponseInfo& info = request.GetResponseInfo();
  const int status = info.statusCode;
  LogDebug(L"File content length: %lld, Http response Code %d:\r\n", static_cast<long long>(info.contentLength),
           status);
  lastWas201_ = status == 201;
  if (status == 200 || status == 201 || status == 206) {
    ::SetTimer(TransferOwnerWindow(), kTransferTimerId, info.contentLength >= kLargeBody ? kLargeBodyTickMs : kFastTickMs,
               nullptr);
    return;
  }
  LogDebug(L"Ticket send status:%d.", status);
  ProblemTags::Add(L"HttpCode-" + std::to_wstring(status));
  LogDebug(L"HTTP Response Code: %d.\r\n", status);
  ::KillTimer(TransferOwnerWindow(), kTransferTimerId);
  CancelRequest(request.GetId());
  LogDebug(L"Header url: %s\r\n", spec.url.c_str());
  if (IsOpenHandle(spec.task.fileHandle)) {
    ::CloseHandle(spec.task.fileHandle);
    if (status == 416) {
      // The partial file no longer fits the server's copy: the next attempt starts from zero.
      BOOL deleted = ::DeleteFileW(spec.task.filePath.c_str());
      LogDebug(L"Delete the temp file: %s, ret : %d\r\n", spec.task.filePath.c_str(), deleted);
    }
  }
  if (spec.task.notify && spec.task.failureMessage != kNoMessage) {
    ::PostMessageW(TransferOwnerWindow(), spec.task.failureMessage, static_cast<WPARAM>(status), 0);
  }
}

void CTransferOwner::TransferTimer() {
  FCHttpRequest* request = FindRequest(currentDownload_);
  if (!request) {
    ::KillTimer(TransferOwnerWindow(), kTransferTimerId);
    return;
  }
  const HttpRequestSpec spec = request->GetSpec();
  const int64_t contentLength = request->GetResponseInfo().contentLength;
  const TransferKind kind = spec.task.kind;
  if (contentLength != 0 && (kind == TransferKind::ComponentFile || kind == TransferKind::UpdateArchive)) {
    const double done = static_cast<double>(spec.rangeStart + request->GetReceivedBytes());
    const double total = static_cast<double>(contentLength + spec.rangeStart);
    const int percent = static_cast<int>(static_cast<int64_t>(done * 100.0 / total) % 100);
    ShowTransferProgress(kind == TransferKind::UpdateArchive ? percent : percent / 2);
    OnTransferPercent(percent);
  }
  DrainToFile(*request);
}

void CTransferOwner::OnFinished(FCHttpRequest& request) {
  HttpRequestSpec spec = request.GetSpec();
  const ResponseInfo& info = request.GetResponseInfo();
  const HWND window = TransferOwnerWindow();
  if (spec.task.kind == TransferKind::CurlFallback) {
    // libcurl wrote the file itself: what was hashed here is not what it holds.
    if (request.GetId() == hashedRequest_) written_.reset();
    if (info.statusCode == 200) {
      ::PostMessageW(window, spec.task.successMessage, 0, 0);
    } else {
      ::PostMessageW(window, spec.task.failureMessage, static_cast<WPARAM>(info.statusCode), 0);
    }
    return;
  }
  const bool complete = request.GetReceivedBytes() == info.contentLength;
  LogDebug(L"File %s, Http response Code %d:\r\n", spec.url.c_str(), info.statusCode);
  request.TakeReceived(response_);
  const TransferKind kind = spec.task.kind;
  if ((IsOpenHandle(spec.task.fileHandle) && kind == TransferKind::ComponentFile) ||
      kind == TransferKind::ManifestFile || kind == TransferKind::UpdateArchive) {
    if (IsOpenHandle(spec.task.fileHandle)) {
      WriteBody(request.GetId(), spec.task.fileHandle, response_.data(), response_.size());
      ::CloseHandle(spec.task.fileHandle);
      spec.task.fileHandle = nullptr;
    }
    response_.clear();
  }
  if (IsOpenHandle(spec.task.fileHandle)) ::CloseHandle(spec.task.fileHandle);
  if (spec.task.notify) {
    if (spec.task.successMessage != kNoMessage && complete) {
      ::PostMessageW(window, spec.task.successMessage, 0, 0);
    } else if (spec.task.failureMessage != kNoMessage && !complete) {
      ::PostMessageW(window, spec.task.failureMessage, static_cast<WPARAM>(info.statusCode), 0);
    }
  }
}

void CTransferOwner::OnProgress(int value) { ShowTransferProgress(std::clamp(value, 0, 100)); }
