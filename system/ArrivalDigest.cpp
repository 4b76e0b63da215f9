#include "system/ArrivalDigest.h"

#include <process.h>

#include <openssl/evp.h>

#include "common/FileBasics.h"
#include "system/FileDigest.h"

struct ArrivalDigest::Md5State {
  EVP_MD_CTX* context = nullptr;
  ~Md5State() { EVP_MD_CTX_free(context); }
};

ArrivalDigest::ArrivalDigest() : md5State_(new Md5State) {}

ArrivalDigest::~ArrivalDigest() { StopWorker(); }

bool ArrivalDigest::Start() {
  if (started_) return false;
  md5State_->context = EVP_MD_CTX_new();
  if (!md5State_->context || EVP_DigestInit_ex(md5State_->context, EVP_md5(), nullptr) != 1) return false;
  if (!NewSealKey(key_) || !seal_.Begin(SegmentSealKey(key_, 0))) return false;
  workReady_.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  workDone_.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!workReady_ || !workDone_) return false;
  worker_.reset(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, WorkerProc, this, 0, nullptr)));
  started_ = worker_.valid();
  return started_;
}

unsigned __stdcall ArrivalDigest::WorkerProc(void* self) {
  auto* digest = static_cast<ArrivalDigest*>(self);
  for (;;) {
    ::WaitForSingleObject(digest->workReady_.get(), INFINITE);
    if (digest->stopping_) return 0;
    if (digest->md5Ok_ &&
        EVP_DigestUpdate(digest->md5State_->context, digest->workData_, digest->workSize_) != 1) {
      digest->md5Ok_ = false;
    }
    ::SetEvent(digest->workDone_.get());
  }
}

bool ArrivalDigest::Take(const unsigned char* data, size_t size, const std::function<bool()>& alongside) {
  // The worker digests the bytes while this thread does its part and then seals them; the
  // events order the two threads' accesses to the buffer.
  workData_ = data;
  workSize_ = size;
  ::SetEvent(workReady_.get());
  const bool done = !alongside || alongside();
  const bool sealed = done && Seal(data, size);
  ::WaitForSingleObject(workDone_.get(), INFINITE);
  return sealed;
}

bool ArrivalDigest::Write(HANDLE file, const void* data, size_t size) {
  if (!started_ || finished_ || abandoned_.load()) {
    Abandon();
    return WriteAll(file, data, size);
  }
  if (size == 0) return true;
  bool written = false;
  const bool taken = Take(static_cast<const unsigned char*>(data), size, [&] {
    written = WriteAll(file, data, size);
    return written;
  });
  if (!taken) Abandon();
  return written;
}

bool ArrivalDigest::Prime(HANDLE file, bool pumpMessages) {
  if (!started_ || finished_ || abandoned_.load() || bytes_ != 0) {
    Abandon();
    return false;
  }
  const BlockReadResult read = ReadFileBlocks(file, pumpMessages, [this](const unsigned char* data, size_t size) {
    return Take(data, size, nullptr);
  });
  if (read != BlockReadResult::Done) {
    Abandon();
    return false;
  }
  return true;
}

std::wstring ArrivalDigest::Md5SoFar() const {
  if (!started_ || finished_ || !md5Ok_) return std::wstring();
  std::wstring hex;
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The worker is idle between calls: its context is not being written.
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
  stopping_ = true;
  ::SetEvent(workReady_.get());
  ::WaitForSingleObject(worker_.get(), INFINITE);
  worker_.reset();
}

bool ArrivalDigest::Finish() {
  if (!started_ || finished_) return false;
  finished_ = true;
  StopWorker();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (abandoned_.load() || !md5Ok_ || EVP_DigestFinal_ex(md5State_->context, md, &length) != 1 || length != 16) {
    return false;
  }
  // The last segment is sealed even when empty: a file that grew by a segment's worth of bytes
  // has a seal more than the one that was written.
  SealTag last;
  if (!seal_.Finish(last)) return false;
  tags_.push_back(last);
  md5_ = DigestHex(md, length);
  complete_ = true;
  return true;
}
