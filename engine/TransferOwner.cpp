#include "engine/TransferOwner.h"

#include <algorithm>

#include "common/FileBasics.h"
#include "common/InstallLog.h"
#include "common/ProblemTags.h"
#include "engine/RetryRule.h"
#include "net/TransferOutcome.h"
#include "services/ContentSignature.h"
#include "system/ArrivalDigest.h"

namespace {

constexpr UINT kFastTickMs = 100;
constexpr UINT kLargeBodyTickMs = 500;
constexpr int64_t kLargeBody = 10000000;

// The kinds whose body goes to the task's file while it arrives. The update archive is written
// as it comes too: kept whole in memory it could exhaust the 32-bit process.
bool WritesWhileReceiving(TransferKind kind, bool hasFile) {
  switch (kind) {
    case TransferKind::ManifestFile:
      return true;
    case TransferKind::ComponentFile:
    case TransferKind::UpdateArchive:
      return hasFile;
    default:
      return false;
  }
}

bool IsFileKind(TransferKind kind) {
  return kind == TransferKind::ManifestFile || kind == TransferKind::ComponentFile ||
         kind == TransferKind::UpdateArchive;
}

// After a failed transfer the task's file must hold nothing a later run could take for the
// start of the component and resume: an empty file, or a libcurl answer that was not a
// success (its body is the server's error page), goes. Bytes of a success answer that broke
// off are the component's own and stay for the resume; a body that outgrew its cap is not.
void RemoveUnusableFile(const TransferTask& task, int status, bool curlRoad, bool tooLarge = false) {
  if (task.filePath.empty()) return;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(task.filePath.c_str(), GetFileExInfoStandard, &data)) return;
  const bool empty = data.nFileSizeHigh == 0 && data.nFileSizeLow == 0;
  const bool errorPage = curlRoad && status != 0 && (status < 200 || status > 299);
  if (!empty && !errorPage && !tooLarge) return;
  BOOL deleted = ::DeleteFileW(task.filePath.c_str());
  LogDebug(L"Failed download leaves no file behind: %s, ret : %d\r\n", task.filePath.c_str(), deleted);
}

// Writes the next received bytes to the task's file, through the arrival digests when the
// task has them (which exchange the bytes' storage for a spare one).
bool WriteToTaskFile(const TransferTask& task, HANDLE file, std::string& bytes) {
  if (task.arrival) return task.arrival->Write(file, bytes);
  return WriteAll(file, bytes.data(), bytes.size());
}

}  // namespace

bool CTransferOwner::DrainsWhileReceiving(const HttpRequestSpec& spec) const {
  return WritesWhileReceiving(spec.task.kind, IsOpenHandle(spec.task.fileHandle));
}

UniqueHandle CTransferOwner::TakeKeptFile(const std::wstring& path) {
  UniqueHandle file = std::move(keptFile_);
  if (keptPath_ != path) file.reset();
  keptPath_.clear();
  return file;
}

void CTransferOwner::KeepOrClose(HttpRequest& request, const TransferTask& task, bool success) {
  UniqueHandle file = request.TakeFile();
  if (!success || !task.keepFile || !file) return;
  keptFile_ = std::move(file);
  keptPath_ = task.filePath;
}

void CTransferOwner::DrainToFile(HttpRequest& request) {
  const HttpRequestSpec spec = request.GetSpec();
  HANDLE file = request.File();
  if (!WritesWhileReceiving(spec.task.kind, file != nullptr)) return;
  request.TakeReceived(drainBuffer_);
  if (!drainBuffer_.empty() && !WriteToTaskFile(spec.task, file, drainBuffer_)) FailOnWriteError(request);
}

void CTransferOwner::FailOnWriteError(HttpRequest& request) {
  const HttpRequestSpec spec = request.GetSpec();
  LogError(L"Cannot write the download file %s (%lu): the transfer fails.", spec.task.filePath.c_str(),
           ::GetLastError());
  ProblemTags::Add(L"Write failed");
  ::KillTimer(TransferOwnerWindow(), kTransferTimerId);
  request.TakeFile().reset();
  CancelRequest(request.GetId());
  if (spec.task.notify && spec.task.failureMessage != kNoMessage)
    ::PostMessageW(TransferOwnerWindow(), spec.task.failureMessage, 0, 0);
}

void CTransferOwner::OnReceiveBufferFull(HttpRequest& request) { DrainToFile(request); }

namespace {

// The manifest's signature arrives in a header; it is kept beside the manifest file, where a
// local manifest carries its own, so that one check serves both. A stale one never stays.
void KeepManifestSignature(const TransferTask& task, const ResponseInfo& info) {
  const std::wstring path = SignaturePathOf(task.filePath);
  ::DeleteFileW(path.c_str());
  const std::string signature = HeaderValue(info.rawHeaders, kSignatureHeader);
  if (signature.empty()) return;
  UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file || !WriteAll(file.get(), signature.data(), signature.size())) {
    LogError(L"Cannot keep the manifest's signature in %s (%lu).", path.c_str(), ::GetLastError());
  }
}

}  // namespace

void CTransferOwner::OnHeaders(HttpRequest& request) {
  const HttpRequestSpec spec = request.GetSpec();
  const ResponseInfo& info = request.GetResponseInfo();
  const int status = info.statusCode;
  LogDebug(L"File content length: %lld, Http response Code %d:\r\n", static_cast<long long>(info.contentLength),
           status);
  lastWas201_ = status == 201;
  lastRetryAfter_ = -1;
  if (spec.task.kind == TransferKind::ManifestFile && status == 200) KeepManifestSignature(spec.task, info);
  if (status == 200 && spec.rangeStart > 0 && IsFileKind(request.RequestedKind())) {
    // A server that ignores Range sends the whole file: appended to the partial copy it would
    // make a file that is neither.
    LogDebug(L"The server answered the resumed download of %s with the whole file: it is written from its start.",
             spec.task.filePath.c_str());
    if (!request.RestartBody()) {
      FailOnWriteError(request);
      return;
    }
  }
  if (status == 200 || status == 201 || status == 206) {
    ::SetTimer(TransferOwnerWindow(), kTransferTimerId, info.contentLength >= kLargeBody ? kLargeBodyTickMs : kFastTickMs,
               nullptr);
    return;
  }
  lastRetryAfter_ = RetryAfterFromHeaders(info.rawHeaders);
  LogDebug(L"Ticket send status:%d.", status);
  ProblemTags::Add(L"HttpCode-" + std::to_wstring(status));
  LogDebug(L"HTTP Response Code: %d.\r\n", status);
  ::KillTimer(TransferOwnerWindow(), kTransferTimerId);
  CancelRequest(request.GetId());
  LogDebug(L"Header url: %s\r\n", spec.url.c_str());
  if (UniqueHandle file = request.TakeFile()) {
    file.reset();
    if (status == 416) {
      // The partial file no longer fits the server's copy: the next attempt starts from zero.
      BOOL deleted = ::DeleteFileW(spec.task.filePath.c_str());
      LogDebug(L"Delete the temp file: %s, ret : %d\r\n", spec.task.filePath.c_str(), deleted);
    } else {
      RemoveUnusableFile(spec.task, status, false);
    }
  }
  if (spec.task.notify && spec.task.failureMessage != kNoMessage) {
    ::PostMessageW(TransferOwnerWindow(), spec.task.failureMessage, static_cast<WPARAM>(status),
                   static_cast<LPARAM>(TransferFailure::Status));
  }
}

void CTransferOwner::FollowDownload(int id) {
  if (aheadDownload_ == id) aheadDownload_ = 0;
  currentDownload_ = id;
  if (FindRequest(id)) ::SetTimer(TransferOwnerWindow(), kTransferTimerId, kLargeBodyTickMs, nullptr);
}

void CTransferOwner::TransferTimer() {
  HttpRequest* request = FindRequest(currentDownload_);
  HttpRequest* ahead = aheadDownload_ != 0 ? FindRequest(aheadDownload_) : nullptr;
  if (ahead) {
    DrainToFile(*ahead);
    // The bar belongs to the step under way; the detail line shows the next component coming.
    const int64_t length = ahead->GetResponseInfo().contentLength;
    if (!request && length > 0) {
      const double start = static_cast<double>(ahead->GetSpec().rangeStart);
      OnTransferBytes(start + static_cast<double>(ahead->GetReceivedBytes()), start + static_cast<double>(length));
    }
  }
  if (!request) {
    if (!ahead) ::KillTimer(TransferOwnerWindow(), kTransferTimerId);
    return;
  }
  const HttpRequestSpec spec = request->GetSpec();
  const int64_t contentLength = request->GetResponseInfo().contentLength;
  const TransferKind kind = spec.task.kind;
  if (contentLength != 0 && (kind == TransferKind::ComponentFile || kind == TransferKind::UpdateArchive)) {
    const double done = static_cast<double>(spec.rangeStart + request->GetReceivedBytes());
    // Added as doubles: a hostile Content-Length near the 64-bit limit must not overflow.
    const double total = static_cast<double>(contentLength) + static_cast<double>(spec.rangeStart);
    const int percent = static_cast<int>(static_cast<int64_t>(done * 100.0 / total) % 100);
    ShowTransferProgress(kind == TransferKind::UpdateArchive ? percent : percent / 2);
    OnTransferPercent(percent);
    if (contentLength > 0) OnTransferBytes(done, total);
  }
  DrainToFile(*request);
}

void CTransferOwner::OnFinished(HttpRequest& request) {
  HttpRequestSpec spec = request.GetSpec();
  const ResponseInfo& info = request.GetResponseInfo();
  const HWND window = TransferOwnerWindow();
  if (spec.task.kind == TransferKind::CurlFallback) {
    const bool success = info.statusCode == 200;
    KeepOrClose(request, spec.task, success);
    if (success) {
      ::PostMessageW(window, spec.task.successMessage, 0, 0);
    } else {
      RemoveUnusableFile(spec.task, info.statusCode, true, info.limitHit == LimitHit::TooLarge);
      ::PostMessageW(window, spec.task.failureMessage, static_cast<WPARAM>(info.statusCode),
                     static_cast<LPARAM>(ClassifyFailure(info, request.GetReceivedBytes(), true)));
    }
    return;
  }
  // WinINet ends a cut body without a length as quietly as a whole one. A digest the caller
  // checks tells them apart (and has the last word: a manifest's size may be wrong); without
  // one, the size the caller expects does.
  const int64_t expected =
      spec.task.expectedSize > 0 && !spec.task.digestChecked ? spec.task.expectedSize - spec.rangeStart : -1;
  bool complete = BodyComplete(info, request.GetReceivedBytes(), expected);
  LogDebug(L"File %s, Http response Code %d:\r\n", spec.url.c_str(), info.statusCode);
  request.TakeReceived(response_);
  const TransferKind kind = spec.task.kind;
  HANDLE file = request.File();
  if ((file && kind == TransferKind::ComponentFile) || kind == TransferKind::ManifestFile ||
      kind == TransferKind::UpdateArchive) {
    if (file && !WriteToTaskFile(spec.task, file, response_)) {
      LogError(L"Cannot write the download file %s (%lu): the transfer fails.", spec.task.filePath.c_str(),
               ::GetLastError());
      ProblemTags::Add(L"Write failed");
      complete = false;
    }
    response_.clear();
  }
  KeepOrClose(request, spec.task, complete);
  if (!complete && (kind == TransferKind::ManifestFile || kind == TransferKind::ComponentFile ||
                    kind == TransferKind::UpdateArchive)) {
    RemoveUnusableFile(spec.task, info.statusCode, false, info.limitHit == LimitHit::TooLarge);
  }
  if (spec.task.notify) {
    if (spec.task.successMessage != kNoMessage && complete) {
      ::PostMessageW(window, spec.task.successMessage, 0, 0);
    } else if (spec.task.failureMessage != kNoMessage && !complete) {
      ::PostMessageW(window, spec.task.failureMessage, static_cast<WPARAM>(info.statusCode),
                     static_cast<LPARAM>(ClassifyFailure(info, request.GetReceivedBytes(), false)));
    }
  }
}

void CTransferOwner::OnProgress(int value) { ShowTransferProgress(std::clamp(value, 0, 100)); }
