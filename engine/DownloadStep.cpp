#include "engine/DownloadStep.h"

#include <winsock2.h>
#include <windows.h>

#include <memory>

#include "common/InstallLog.h"
#include "common/ProblemTags.h"
#include "common/RunSettings.h"
#include "common/StringUtil.h"
#include "common/TextConvert.h"
#include "common/UniqueHandle.h"
#include "engine/HubProtocol.h"
#include "engine/InstallView.h"
#include "engine/TransferOwner.h"
#include "engine/WindowMessages.h"
#include "net/TransferOutcome.h"
#include "system/ArrivalDigest.h"
#include "system/FileDigest.h"
#include "system/HeldFile.h"
#include "system/WorkFolder.h"
#include "telemetry/GATracker.h"

namespace {

constexpr int kStringDownloading = 147;       // "Downloading [PRODUCTNAME]"
constexpr int kStringVerifyProblem = 253;     // "... verifying the download of [COMPONENT] ..."
constexpr int kStringDownloadProblem = 254;   // "... downloading [COMPONENT] ..."
constexpr int kStringSystemComponents = 381;  // "Windows system components: [PRODUCTNAME]"
constexpr int kStringTavoComponents = 382;    // "Tavo components: [PRODUCTNAME]"
constexpr int64_t kCachedCopyValid = -1;
constexpr int64_t kNotCheckedAsPartial = -2;

bool FileSize(const std::wstring& path, int64_t& size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
  size = (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

void LogCachedCopy(const std::wstring& path, bool sameMd5) {
  LogDebug(L"%s", (L"The File " + path + (sameMd5 ? L" exists and MD5 is the same.\r\n"
                                                  : L" exists and MD5 is not the same.\r\n")).c_str());
}

// The manifest names a digest the file must match: an MD5, a SHA-256 or both.
bool HasDigest(const DownloadData& data) { return !data.md5.empty() || !data.sha256.empty(); }

void LogSha256Mismatch(const std::wstring& path, const std::wstring& digest, const std::wstring& expected) {
  LogError(L"The SHA-256 of %s is %s, the manifest names %s: the file is refused.", path.c_str(),
           digest.empty() ? L"not available" : digest.c_str(), expected.c_str());
}

void LogResume(const std::wstring& path, int64_t offset) {
  LogDebug(L"Resume to download file %s. Start Position: %lld \r\n", path.c_str(), static_cast<long long>(offset));
}

}  // namespace

CDownloadStep::CDownloadStep(StepContext& context, CTransferOwner& transfers)
    : context_(context), transfers_(transfers) {}

CDownloadStep::~CDownloadStep() = default;

std::wstring CDownloadStep::LocalPath(const std::wstring& workFolder, const std::wstring& name) {
  if (name.empty() || workFolder.empty()) return {};
  // The name comes from the manifest or the hub: it may name a file inside the working folder,
  // never one outside it.
  if (name[0] == L'\\' || name[0] == L'/' || name.find(L':') != std::wstring::npos) return {};
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of(L"\\/", start);
    if (end == std::wstring::npos) end = name.size();
    std::wstring piece = name.substr(start, end - start);
    if (piece == L"..") return {};
    start = end + 1;
  }
  std::wstring path = workFolder;
  if (path.back() != L'\\') path += L'\\';
  path += name;
  if (path.size() >= MAX_PATH) return {};
  return path;
}

namespace {

bool SameDownload(const InstallStep& a, const InstallStep& b) {
  return a.type == b.type && a.id == b.id && a.download_data.Name == b.download_data.Name &&
         a.download_data.URL == b.download_data.URL && a.download_data.md5 == b.download_data.md5 &&
         a.download_data.sha256 == b.download_data.sha256 &&
         a.download_data.retryCount == b.download_data.retryCount;
}

}  // namespace

void CDownloadStep::Begin(const InstallStep& step) {
  if (ahead_.state != Ahead::State::None) {
    if (SameDownload(ahead_.step, step)) {
      step_ = step;
      TakeOverAhead();
      return;
    }
    DropAhead();
  }
  step_ = step;
  transferFrom_ = -1;
  const DownloadData& data = step_.download_data;
  CGATracker::Instance().SendEvent(step_.type == StepType::DownloadPrerequisite ? "downloadPrereq" : "downloadApp", "");
  context_.NotifyStep(kHubEventDownloadStart, step_.id, 0);
  path_ = LocalPath(Folder(), data.Name);
  if (path_.empty()) {
    LogError(L"Cannot download %s: unusable file name \"%s\".", data.DisplayName.c_str(), data.Name.c_str());
    ::PostMessageW(context_.view().Window(), WM_DOWNLOAD_FAILED, 0, 0);
    return;
  }
  // A retry writes the file afresh: an earlier hold on it goes first.
  rejected_ = false;
  context_.heldFiles().Drop(path_);
  transfers_.TakeKeptFile(path_);
  aheadFile_.reset();
  earlyHeld_.reset();
  earlyChecked_ = false;
  cachedHold_.reset();
  arrival_.reset();
  resumeFile_.reset();
  int64_t resumeOffset = CacheCheck(path_, data);
  if (resumeOffset == kCachedCopyValid) {
    ::PostMessageW(context_.view().Window(), WM_DOWNLOAD_DONE, 0, 0);
    return;
  }
  StartTransfer(path_, resumeOffset);
}

std::wstring CDownloadStep::Folder() const { return folder_.empty() ? RunWorkFolder() : folder_; }

bool CDownloadStep::HashMatches(const std::wstring& path, const DownloadData& data, std::wstring& digest) {
  digest.clear();
  // A silent run has no window to keep responsive.
  const bool pump = !Settings().silent;
  if (!data.md5.empty()) {
    FileMd5 md5;
    if (!md5.HashFile(path, pump)) {
      LogDebug(L"MD5 of %s not available: %s\r\n", path.c_str(), md5.error().c_str());
      return false;
    }
    digest = md5.digest();
    // Digests are compared exactly: the manifest's digest is lower-case hexadecimal.
    if (digest != data.md5) return false;
  }
  if (data.sha256.empty()) return true;
  FileDigest sha256(DigestAlgorithm::Sha256);
  if (!sha256.HashFile(path, pump) || sha256.digest() != data.sha256) {
    LogSha256Mismatch(path, sha256.digest(), data.sha256);
    return false;
  }
  return true;
}

int64_t CDownloadStep::CacheCheck(const std::wstring& path, const DownloadData& data) {
  int64_t size = 0;
  {
    UniqueHandle cached(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!cached) return 0;
    LARGE_INTEGER value{};
    // The whole 64-bit size: a cached copy may be larger than 4 GiB.
    if (::GetFileSizeEx(cached.get(), &value)) size = value.QuadPart;
  }
  if (!HasDigest(data)) {
    LogDebug(L"The file do not have MD5.\r\n");
    return 0;
  }
  if (data.ByteSize > 0 && size > 0 && size < data.ByteSize) {
    const int64_t offset = CheckPartialCopy(path, data);
    if (offset != kNotCheckedAsPartial) return offset;
  }
  std::wstring digest;
  // Hashed through the hold the run will use: a copy that matches is held from here on and
  // need not be read a second time when the download step is done.
  auto held = std::make_shared<HeldFile>();
  bool matches = false;
  if (held->Hold(path)) {
    std::wstring sha256;
    matches = held->DigestsMatch(data.md5, data.sha256, !Settings().silent, digest, sha256);
    if (!matches && !data.sha256.empty() && (data.md5.empty() || digest == data.md5))
      LogSha256Mismatch(path, sha256, data.sha256);
    if (!matches) held->Release();
  } else {
    held.reset();
    matches = HashMatches(path, data, digest);
  }
  if (matches) {
    LogCachedCopy(path, true);
    cachedHold_ = std::move(held);
    return kCachedCopyValid;
  }
  LogCachedCopy(path, false);
  if (!data.URL.empty()) LogDebug(L"download from web:%s \r\n", data.URL.c_str());
  if (data.ByteSize != 0 && static_cast<uint64_t>(size) >= static_cast<uint64_t>(data.ByteSize)) {
    LogDebug(L"The cache file size is lager than downloading file size, create a new one: %s. \r\n", path.c_str());
    return 0;
  }
  if (size != 0) {
    LogResume(path, size);
    return size;
  }
  return 0;
}

int64_t CDownloadStep::CheckPartialCopy(const std::wstring& path, const DownloadData& data) {
  UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  // Whether the copy is whole after all is told by its MD5 so far: without one it is taken as
  // partial, and its bytes are checked in full once the rest has arrived.
  if (data.md5.empty()) return kNotCheckedAsPartial;
  auto arrival = std::make_shared<ArrivalDigest>();
  if (!file || !arrival->Start(!data.sha256.empty()) || !arrival->Prime(file.get(), !Settings().silent))
    return kNotCheckedAsPartial;
  const int64_t size = static_cast<int64_t>(arrival->bytes());
  if (size == 0) return 0;
  if (arrival->Md5SoFar() == data.md5) {
    // Whole after all (the manifest's size is wrong): held from here on, and recognised as the
    // bytes just digested before it counts as the cached copy.
    file.reset();
    auto held = std::make_shared<HeldFile>();
    bool changed = false;
    if (arrival->Finish() && !data.sha256.empty() && arrival->sha256() != data.sha256) {
      LogSha256Mismatch(path, arrival->sha256(), data.sha256);
      return 0;
    }
    if (held->Hold(path) && held->ArrivedBytesMatch(*arrival, data.md5, false, changed, data.sha256)) {
      LogCachedCopy(path, true);
      cachedHold_ = std::move(held);
      return kCachedCopyValid;
    }
    LogDebug(L"The cached copy %s changed while it was checked: it is downloaded afresh.\r\n", path.c_str());
    return 0;
  }
  LogCachedCopy(path, false);
  if (!data.URL.empty()) LogDebug(L"download from web:%s \r\n", data.URL.c_str());
  LogResume(path, size);
  arrival_ = std::move(arrival);
  resumeFile_ = std::move(file);
  return size;
}

void CDownloadStep::StartTransfer(const std::wstring& path, int64_t resumeOffset) {
  const DownloadData& data = step_.download_data;
  // A partial copy the cache check digested goes on through the handle it was read with.
  UniqueHandle primed = std::move(resumeFile_);
  HANDLE file = INVALID_HANDLE_VALUE;
  if (resumeOffset > 0 && primed) {
    file = primed.release();
  } else {
    primed.reset();
    arrival_.reset();
    file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         resumeOffset > 0 ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) {
    // Nothing could be written: a transfer now would be accepted without a file when the step
    // has no digest. Fail it instead, so that it is retried or given up.
    LogError(L"Cannot open the download file %s (%d).", path.c_str(), static_cast<int>(::GetLastError()));
    ::PostMessageW(context_.view().Window(), WM_DOWNLOAD_FAILED, 0, static_cast<LPARAM>(TransferFailure::LocalFile));
    return;
  }
  if (resumeOffset > 0) {
    LARGE_INTEGER zero{}, end{};
    if (!::SetFilePointerEx(file, zero, &end, FILE_END) || end.QuadPart != resumeOffset)
      LogDebug(L"Move the file handler position to the end, but found the end position not equal the file size! \r\n");
  }
  LogDebug(L"Download begin - File %s.\r\n", data.DisplayName.c_str());
  transferFrom_ = resumeOffset;
  transfers_.SetCurrentDownloadRequest(StartRequest(path, file, resumeOffset, WM_DOWNLOAD_DONE, WM_DOWNLOAD_FAILED));
  ShowCaption(data);
}

int CDownloadStep::StartRequest(const std::wstring& path, HANDLE file, int64_t resumeOffset, UINT done, UINT failed) {
  const DownloadData& data = step_.download_data;
  TransferTask task = FileTransferTask(TransferKind::ComponentFile, path, file, done, failed, resumeOffset);
  // A download is digested while it is written (a resumed one from its partial copy on), which
  // spares the check a second MD5 pass over the file.
  if (resumeOffset == 0 && HasDigest(data)) {
    arrival_ = std::make_shared<ArrivalDigest>();
    if (!arrival_->Start(!data.sha256.empty())) arrival_.reset();
  }
  task.arrival = arrival_;
  // The handle that writes the file becomes its hold: no moment without one.
  task.keepFile = true;
  // What tells a body that breaks off from a whole one when the server announces no length.
  task.expectedSize = data.ByteSize > 0 ? data.ByteSize : 0;
  task.digestChecked = HasDigest(data);
  return transfers_.StartRequest(DownloadHeader(task, data.URL));
}

bool CDownloadStep::StartAhead(const InstallStep& step) {
  if (ahead_.state != Ahead::State::None) return SameDownload(ahead_.step, step);
  const DownloadData& data = step.download_data;
  // A file already in the folder goes through the cache check, whose lines belong to its step.
  const std::wstring path = LocalPath(Folder(), data.Name);
  if (path.empty() || data.URL.empty() || ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  HANDLE file =
      ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // The request is made with this step's data; the current step's state is untouched.
  const InstallStep current = step_;
  std::shared_ptr<ArrivalDigest> currentArrival = std::move(arrival_);
  step_ = step;
  const int id = StartRequest(path, file, 0, WM_AHEAD_DOWNLOAD_DONE, WM_AHEAD_DOWNLOAD_FAILED);
  ahead_ = Ahead();
  ahead_.state = Ahead::State::Running;
  ahead_.step = step;
  ahead_.path = path;
  ahead_.request = id;
  ahead_.arrival = std::move(arrival_);
  step_ = current;
  arrival_ = std::move(currentArrival);
  transfers_.SetAheadDownloadRequest(id);
  LogDebug(L"The download of %s starts ahead of its step.", data.DisplayName.c_str());
  return true;
}

void CDownloadStep::TakeOverAhead() {
  const DownloadData& data = step_.download_data;
  CGATracker::Instance().SendEvent(step_.type == StepType::DownloadPrerequisite ? "downloadPrereq" : "downloadApp", "");
  context_.NotifyStep(kHubEventDownloadStart, step_.id, 0);
  rejected_ = false;
  cachedHold_.reset();
  resumeFile_.reset();
  path_ = ahead_.path;
  arrival_ = ahead_.arrival;
  transferFrom_ = 0;
  LogDebug(L"Download begin - File %s.\r\n", data.DisplayName.c_str());
  ShowCaption(data);
  const HWND window = context_.view().Window();
  switch (ahead_.state) {
    case Ahead::State::Running:
      ahead_.takenOver = true;
      transfers_.FollowDownload(ahead_.request);
      return;
    case Ahead::State::Arrived:
      earlyHeld_ = std::move(ahead_.held);
      earlyHoldOk_ = ahead_.holdOk;
      earlyChecked_ = ahead_.checked;
      earlyCheck_ = std::move(ahead_.check);
      ::PostMessageW(window, WM_DOWNLOAD_DONE, 0, 0);
      break;
    default:
      ::PostMessageW(window, WM_DOWNLOAD_FAILED, static_cast<WPARAM>(ahead_.httpStatus),
                     static_cast<LPARAM>(ahead_.reason));
      break;
  }
  ahead_ = Ahead();
}

void CDownloadStep::OnAheadDone() {
  if (ahead_.state != Ahead::State::Running) return;
  if (ahead_.takenOver) {
    aheadFile_ = transfers_.TakeKeptFile(ahead_.path);
    ahead_ = Ahead();
    ::PostMessageW(context_.view().Window(), WM_DOWNLOAD_DONE, 0, 0);
    return;
  }
  transfers_.SetAheadDownloadRequest(0);
  ahead_.state = Ahead::State::Arrived;
  // Held from here on, and checked while the step before still runs.
  ahead_.held = std::make_shared<HeldFile>();
  UniqueHandle written = transfers_.TakeKeptFile(ahead_.path);
  if (ahead_.arrival && written) ahead_.arrival->ConfirmWriter(written.get());
  ahead_.holdOk = ahead_.held->Adopt(std::move(written), ahead_.path);
  if (ahead_.holdOk && HasDigest(ahead_.step.download_data)) {
    ahead_.check = CheckHeld(*ahead_.held, ahead_.step.download_data, ahead_.arrival);
    ahead_.checked = true;
  }
}

void CDownloadStep::OnAheadFailed(int httpStatus, int reason) {
  if (ahead_.state != Ahead::State::Running) return;
  if (ahead_.takenOver) {
    ahead_ = Ahead();
    ::PostMessageW(context_.view().Window(), WM_DOWNLOAD_FAILED, static_cast<WPARAM>(httpStatus),
                   static_cast<LPARAM>(reason));
    return;
  }
  transfers_.SetAheadDownloadRequest(0);
  ahead_.state = Ahead::State::Failed;
  ahead_.httpStatus = httpStatus;
  ahead_.reason = reason;
}

void CDownloadStep::DropAhead() {
  if (ahead_.state == Ahead::State::None) return;
  if (ahead_.state == Ahead::State::Running) {
    transfers_.CancelRequest(ahead_.request);
    LogDebug(L"The download of %s started ahead is stopped: its step will not come.",
             ahead_.step.download_data.DisplayName.c_str());
  }
  transfers_.SetAheadDownloadRequest(0);
  ahead_ = Ahead();
}

void CDownloadStep::ShowCaption(const DownloadData& data) {
  InstallView& host = context_.view();
  std::wstring product = data.DisplayName;
  if (data.systemComponent || data.tavoComponent) {
    product = host.UiString(data.systemComponent ? kStringSystemComponents : kStringTavoComponents);
    ReplaceAll(product, L"[PRODUCTNAME]", data.DisplayName);
  }
  std::wstring text = host.UiString(kStringDownloading);
  ReplaceAll(text, L"[PRODUCTNAME]", product);
  ReplaceAll(text, L"&", L"&&");
  host.SetStatusText(
      FormatWide(L"(%d/%d) %s", context_.nextInstallPosition(), context_.installStepTotal(), text.c_str()));
  host.SetProgress(0);
  ::InvalidateRect(host.Window(), nullptr, FALSE);
}

void CDownloadStep::OnTransferPercent(int percent) {
  const InstallStep& current = context_.currentStep();
  if (!current.id.empty()) context_.NotifyStep(kHubEventDownloadProgress, current.id, percent);
}

int64_t CDownloadStep::ReceivedBytes() const {
  int64_t size = 0;
  if (transferFrom_ < 0 || path_.empty() || !FileSize(path_, size) || size < transferFrom_) return 0;
  return size - transferFrom_;
}

StepResult CDownloadStep::OnDone() {
  StepResult result = CheckArrivedFile();
  result.bytes = ReceivedBytes();
  return result;
}

StepResult CDownloadStep::CheckArrivedFile() {
  InstallView& host = context_.view();
  LogDebug(L"Download Succ - file.\r\n");
  const DownloadData& data = step_.download_data;
  // From here until its setup has ended nobody else may write or delete the file; the digest is
  // computed through the same hold, so what was checked is what runs. A cached copy comes with
  // the hold its check was made through.
  std::shared_ptr<HeldFile> held = std::move(cachedHold_);
  const bool checkedWhileHeld = held && held->verified() && HasDigest(data) && held->NamedBy(path_);
  std::shared_ptr<HeldFile> early = std::move(earlyHeld_);
  const bool earlyChecked = early && earlyChecked_;
  earlyChecked_ = false;
  bool holding = checkedWhileHeld;
  if (!checkedWhileHeld && early) {
    held = early;
    holding = earlyHoldOk_;
  } else if (!checkedWhileHeld) {
    held = std::make_shared<HeldFile>();
    UniqueHandle written = aheadFile_ ? std::move(aheadFile_) : transfers_.TakeKeptFile(path_);
    if (arrival_ && written) arrival_->ConfirmWriter(written.get());
    holding = held->Adopt(std::move(written), path_);
  }
  if (!holding) {
    ProblemTags::Add(L"Hold file failed");
    LogError(L"Cannot hold the downloaded file %s: %s.", path_.c_str(), held->error().c_str());
    return StepResult::Failed(true);
  }
  if (!HasDigest(data)) {
    LogDebug(L"Download Succ - No MD5.\r\n");
    context_.heldFiles().Put(held);
    host.SetProgress(50);
    context_.NotifyStep(kHubEventDownloadDone, step_.id, 0);
    return StepResult::Next(false);
  }
  std::wstring digest;
  bool matches = checkedWhileHeld;
  if (!matches) {
    matches = ReportHeldCheck(earlyChecked ? earlyCheck_ : CheckHeld(*held, data, arrival_), digest);
    arrival_.reset();
  }
  if (matches) {
    LogDebug(L"Download Succ - MD5 validated.\r\n");
    context_.heldFiles().Put(held);
    host.SetProgress(50);
    context_.NotifyStep(kHubEventDownloadDone, step_.id, 0);
    return StepResult::Next(true);
  }
  held->Release();
  ProblemTags::Add(L"MD5 validate failed");
  LogDebug(L"Download Succ - MD5 validate failed.\r\n");
  LogDebug(L"Download file MD5: %s, ini file MD5: %s\r\n", digest.c_str(), data.md5.c_str());
  int64_t size = 0;
  FileSize(path_, size);
  LogDebug(L"Download Size: %lld, ini file Size: %lld .\r\n", static_cast<long long>(size),
           static_cast<long long>(data.ByteSize));
  rejected_ = true;
  return StepResult::Failed(true);
}

void CDownloadStep::DiscardRejectedFile() {
  if (!rejected_) return;
  rejected_ = false;
  ::DeleteFileW(path_.c_str());
}

CDownloadStep::HeldCheck CDownloadStep::CheckHeld(HeldFile& held, const DownloadData& data,
                                                  const std::shared_ptr<ArrivalDigest>& arrival) {
  HeldCheck check;
  check.expectedSha256 = data.sha256;
  // A silent run has no window to keep responsive.
  const bool pump = !Settings().silent;
  if (!arrival || !arrival->Finish()) {
    check.matches = held.DigestsMatch(data.md5, data.sha256, pump, check.digest, check.sha256);
    check.md5Matches = data.md5.empty() || check.digest == data.md5;
    return check;
  }
  check.arrived = true;
  check.digest = arrival->md5();
  check.sha256 = arrival->sha256();
  check.md5Matches = data.md5.empty() || check.digest == data.md5;
  check.matches = held.ArrivedBytesMatch(*arrival, data.md5, pump, check.changed, data.sha256);
  check.unread = held.matchedUnread();
  check.digestedAgain = held.digestedAgain();
  check.error = held.error();
  return check;
}

bool CDownloadStep::ReportHeldCheck(const HeldCheck& check, std::wstring& digest) {
  digest = check.digest;
  // A file whose MD5 is right and whose SHA-256 is not is refused all the same, and says why.
  const bool sha256Wrong = !check.expectedSha256.empty() && check.md5Matches && check.sha256 != check.expectedSha256 &&
                           !check.changed;
  if (!check.matches && sha256Wrong) LogSha256Mismatch(path_, check.sha256, check.expectedSha256);
  if (!check.arrived) return check.matches;
  if (check.unread) {
    LogDebug(L"MD5 taken while downloading: %s; the file is held by what wrote it since its first byte.\r\n",
             digest.c_str());
    return true;
  }
  LogDebug(check.digestedAgain ? L"MD5 taken while downloading: %s; the held file is digested again.\r\n"
                               : L"MD5 taken while downloading: %s; the held file is checked against its seals.\r\n",
           digest.c_str());
  if (check.matches) return true;
  if (check.changed) {
    ProblemTags::Add(L"File changed after download");
    LogError(L"The downloaded file %s is not what was written to it.", path_.c_str());
  } else if (!check.error.empty()) {
    LogDebug(L"MD5 of %s not available: %s\r\n", path_.c_str(), check.error.c_str());
  }
  return false;
}

StepResult CDownloadStep::OnFailed(int httpStatus, int reason) {
  LogDebug(L"Download Failed.\r\n");
  if (reason != 0) LogDebug(L"Download failed: %s.", TransferFailureText(reason, httpStatus).c_str());
  ProblemTags::Add(L"Download failed");
  StepResult result = StepResult::Failed(false, httpStatus, reason);
  result.bytes = ReceivedBytes();
  return result;
}
