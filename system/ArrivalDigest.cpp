#include "system/ArrivalDigest.h"

#include <process.h>

#include <utility>

#include <openssl/evp.h>

#include "common/FileBasics.h"
#include "system/FileDigest.h"

namespace {

// Pieces waiting for the worker besides the one it digests: one keeps it busy while the writer
// writes the next, more would only hold memory.
constexpr size_t kMaxPending = 1;
constexpr size_t kMaxSpare = 2;

// The writer's mark: one byte locked where no file reaches, so it stands in nobody's way.
OVERLAPPED WriterMark() {
  OVERLAPPED at{};
  at.Offset = 0xFFFFFFF0u;
  at.OffsetHigh = 0x7FFFFFFFu;
  return at;
}

}  // namespace

struct ArrivalDigest::Md5State {
  EVP_MD_CTX* context = nullptr;
  ~Md5State() { EVP_MD_CTX_free(context); }
};

ArrivalDigest::ArrivalDigest() : md5State_(new Md5State) {}

ArrivalDigest::~ArrivalDigest() { StopWorker(); }

bool ArrivalDigest::Start(bool withSha256) {
  if (started_) return false;
  md5State_->context = EVP_MD_CTX_new();
  if (!md5State_->context || EVP_DigestInit_ex(md5State_->context, EVP_md5(), nullptr) != 1) return false;
  if (withSha256) {
    sha256State_ = std::make_unique<DigestStream>(DigestAlgorithm::Sha256);
    if (!sha256State_->ok()) return false;
  }
  if (!NewSealKey(key_) || !seal_.Begin(SegmentSealKey(key_, 0))) return false;
  worker_.reset(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, WorkerProc, this, 0, nullptr)));
  started_ = worker_.valid();
  return started_;
}

unsigned __stdcall ArrivalDigest::WorkerProc(void* self) {
  static_cast<ArrivalDigest*>(self)->RunWorker();
  return 0;
}

void ArrivalDigest::RunWorker() {
  for (;;) {
    ::AcquireSRWLockExclusive(&lock_);
    while (pending_.empty() && !stopping_) ::SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
    if (pending_.empty()) {
      ::ReleaseSRWLockExclusive(&lock_);
      return;
    }
    std::string piece = std::move(pending_.front());
    pending_.pop_front();
    busy_ = true;
    ::WakeAllConditionVariable(&changed_);
    ::ReleaseSRWLockExclusive(&lock_);

    const bool ok = md5Ok_ && EVP_DigestUpdate(md5State_->context, piece.data(), piece.size()) == 1 &&
                    (!sha256State_ || sha256State_->Add(piece.data(), piece.size()));

    ::AcquireSRWLockExclusive(&lock_);
    if (!ok) md5Ok_ = false;
    busy_ = false;
    if (spare_.size() < kMaxSpare) {
      piece.clear();
      spare_.push_back(std::move(piece));
    }
    ::WakeAllConditionVariable(&changed_);
    ::ReleaseSRWLockExclusive(&lock_);
  }
}

void ArrivalDigest::QueueForMd5(std::string& piece) {
  ::AcquireSRWLockExclusive(&lock_);
  while (pending_.size() >= kMaxPending) ::SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
  pending_.push_back(std::move(piece));
  piece.clear();
  if (!spare_.empty()) {
    piece.swap(spare_.back());
    spare_.pop_back();
  }
  ::WakeAllConditionVariable(&changed_);
  ::ReleaseSRWLockExclusive(&lock_);
}

void ArrivalDigest::WaitForMd5() {
  ::AcquireSRWLockExclusive(&lock_);
  while (!pending_.empty() || busy_) ::SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
  ::ReleaseSRWLockExclusive(&lock_);
}

void ArrivalDigest::NoteWriter(HANDLE file) {
  if (!soleWriter_) return;
  if (!writerKnown_) {
    writerKnown_ = true;
    LARGE_INTEGER size{};
    OVERLAPPED mark = WriterMark();
    // Bytes already in the file (a primed copy included) came some other way.
    if (bytes_ == 0 && ::GetFileSizeEx(file, &size) && size.QuadPart == 0 &&
        ::GetFileInformationByHandle(file, &writerIdentity_) &&
        ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &mark)) {
      writer_ = file;
      return;
    }
  } else if (file == writer_ && !writerConfirmed_) {
    return;
  }
  soleWriter_ = false;
  writer_ = nullptr;
}

bool ArrivalDigest::ConfirmWriter(HANDLE file) {
  if (!soleWriter_ || writer_ == nullptr || file != writer_ || writerConfirmed_) return false;
  // Only the open that locked the byte can unlock it: a handle closed in between took its lock
  // along, and a later open under the same value finds none.
  OVERLAPPED mark = WriterMark();
  writerConfirmed_ = ::UnlockFileEx(file, 0, 1, 0, &mark) != FALSE;
  if (!writerConfirmed_) {
    soleWriter_ = false;
    writer_ = nullptr;
  }
  return writerConfirmed_;
}

bool ArrivalDigest::WroteEveryByteThrough(HANDLE file) const {
  return complete_ && soleWriter_ && writerConfirmed_ && writer_ != nullptr && file == writer_;
}

void ArrivalDigest::DecideSealing(const std::string& first) {
  sealDecided_ = true;
  // Only an image can be held by its writer without a gap (HeldFile::Adopt maps it as one), and
  // every image begins with "MZ".
  const bool program = first.size() >= 2 && first[0] == 'M' && first[1] == 'Z';
  sealing_ = !(program && soleWriter_ && writer_ != nullptr && bytes_ == 0);
}

bool ArrivalDigest::Take(const unsigned char* data, size_t size) {
  if (sealing_) return Seal(data, size);
  bytes_ += size;
  return true;
}

bool ArrivalDigest::Write(HANDLE file, std::string& bytes) {
  if (started_ && !finished_) {
    NoteWriter(file);
    if (!sealDecided_ && !bytes.empty()) DecideSealing(bytes);
  }
  const bool written = WriteAll(file, bytes.data(), bytes.size());
  if (!started_ || finished_ || abandoned_.load() || !written ||
      !Take(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())) {
    Abandon();
    bytes.clear();
    return written;
  }
  if (!bytes.empty()) QueueForMd5(bytes);
  return true;
}

bool ArrivalDigest::Prime(HANDLE file, bool pumpMessages) {
  if (!started_ || finished_ || abandoned_.load() || bytes_ != 0) {
    Abandon();
    return false;
  }
  // The copy's bytes were written before this run held the file: they are sealed.
  writerKnown_ = true;
  soleWriter_ = false;
  sealDecided_ = true;
  std::string piece;
  const BlockReadResult read = ReadFileBlocks(file, pumpMessages, [this, &piece](const unsigned char* data, size_t size) {
    if (!Seal(data, size)) return false;
    piece.assign(reinterpret_cast<const char*>(data), size);
    QueueForMd5(piece);
    return true;
  });
  if (read != BlockReadResult::Done) {
    Abandon();
    return false;
  }
  return true;
}

std::wstring ArrivalDigest::Md5SoFar() {
  if (!started_ || finished_) return std::wstring();
  WaitForMd5();
  if (!md5Ok_) return std::wstring();
  std::wstring hex;
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Nothing is queued and the worker is idle: its context is not being written.
  if (copy && EVP_MD_CTX_copy_ex(copy, md5State_->context) == 1 && EVP_DigestFinal_ex(copy, md, &length) == 1 &&
      length == 16) {
    hex = DigestHex(md, length);
  }
  EVP_MD_CTX_free(copy);
  return hex;
}

bool ArrivalDigest::Seal(const unsigned char* data, size_t size) {
  while (size > 0) {
    const uint64_t room = kSealSegmentBytes - seal_.bytes();
    const size_t piece = static_cast<size_t>(room < size ? room : size);
    if (!seal_.Add(data, piece)) return false;
    data += piece;
    size -= piece;
    bytes_ += piece;
    if (seal_.bytes() == kSealSegmentBytes) {
      SealTag tag;
      if (!seal_.Finish(tag) || !seal_.Begin(SegmentSealKey(key_, tags_.size() + 1))) return false;
      tags_.push_back(tag);
    }
  }
  return true;
}

void ArrivalDigest::Abandon() { abandoned_.store(true); }

void ArrivalDigest::StopWorker() {
  if (!worker_) return;
  ::AcquireSRWLockExclusive(&lock_);
  stopping_ = true;
  ::WakeAllConditionVariable(&changed_);
  ::ReleaseSRWLockExclusive(&lock_);
  ::WaitForSingleObject(worker_.get(), INFINITE);
  worker_.reset();
}

bool ArrivalDigest::Finish() {
  if (!started_ || finished_) return false;
  finished_ = true;
  // The worker digests what is queued before it ends.
  StopWorker();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (abandoned_.load() || !md5Ok_ || EVP_DigestFinal_ex(md5State_->context, md, &length) != 1 || length != 16) {
    return false;
  }
  // The last segment is sealed even when empty: a file that grew by a segment's worth of bytes
  // has a seal more than the one that was written.
  if (sealing_) {
    SealTag last;
    if (!seal_.Finish(last)) return false;
    tags_.push_back(last);
  }
  if (sha256State_) {
    sha256_ = sha256State_->Finish();
    if (sha256_.empty()) return false;
  }
  md5_ = DigestHex(md, length);
  complete_ = true;
  return true;
}
