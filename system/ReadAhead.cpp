/*
 * Double-buffers reads from one handle. A worker thread fills slots 0 and 1 in turn, and Next
 * hands them to the consumer in the same order. Each slot has an auto-reset filled_ event, set by
 * the worker, and a freed_ event, set when the consumer gives the slot back. Start must have
 * allocated the buffers before Next is called.
 */
#include "system/ReadAhead.h"

#include <new>

ReadAhead::ReadAhead(HANDLE file, size_t blockSize) : file_(file), blockSize_(blockSize) {}

ReadAhead::~ReadAhead() {
  if (!thread_) return;
  stop_.store(true);
  // Setting both freed_ events wakes a worker blocked on either slot, so it sees stop_ and
  // returns. If the worker has already ended, the wait returns at once.
  for (UniqueHandle& freed : freed_) ::SetEvent(freed.get());
  ::WaitForSingleObject(thread_.get(), INFINITE);
}

bool ReadAhead::Start() {
  for (auto& buffer : buffers_) {
    buffer.reset(new (std::nothrow) unsigned char[blockSize_]);
    if (!buffer) return false;
  }
  for (int slot = 0; slot < 2; ++slot) {
    filled_[slot].reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    // freed_ starts signalled, so the worker can fill both slots before the first Next.
    freed_[slot].reset(::CreateEventW(nullptr, FALSE, TRUE, nullptr));
    if (!filled_[slot] || !freed_[slot]) return true;  // read on the caller's thread
  }
  // If CreateThread fails, thread_ stays empty and Next reads on the caller's thread.
  thread_.reset(::CreateThread(nullptr, 0, Run, this, 0, nullptr));
  return true;
}

void ReadAhead::ReadInto(int slot) {
  sizes_[slot] = 0;
  errors_[slot] = ERROR_SUCCESS;
  const DWORD wanted = static_cast<DWORD>(blockSize_);
  if (!::ReadFile(file_, buffers_[slot].get(), wanted, &sizes_[slot], nullptr)) {
    sizes_[slot] = 0;
    errors_[slot] = ::GetLastError();
    // A failure that left no error code still reports one, so Next never returns false alongside
    // ERROR_SUCCESS.
    if (errors_[slot] == ERROR_SUCCESS) errors_[slot] = ERROR_READ_FAULT;
  }
}

DWORD WINAPI ReadAhead::Run(void* self) {
  auto* reader = static_cast<ReadAhead*>(self);
  for (int slot = 0;; slot ^= 1) {
    ::WaitForSingleObject(reader->freed_[slot].get(), INFINITE);
    if (reader->stop_.load()) return 0;
    reader->ReadInto(slot);
    // An empty block, whether from the end of the file or a failed read, is the worker's last.
    const bool last = reader->sizes_[slot] == 0;
    ::SetEvent(reader->filled_[slot].get());
    if (last) return 0;
  }
}

bool ReadAhead::Next(const unsigned char*& data, DWORD& size) {
  const int slot = next_;
  if (!thread_) {
    ReadInto(slot);
  } else {
    // The block handed out last time goes back to the reader.
    if (holding_) ::SetEvent(freed_[slot ^ 1].get());
    ::WaitForSingleObject(filled_[slot].get(), INFINITE);
  }
  // holding_ stays false until the first block goes out, so the first call frees no slot.
  holding_ = true;
  next_ = slot ^ 1;
  data = buffers_[slot].get();
  size = sizes_[slot];
  if (errors_[slot] != ERROR_SUCCESS) {
    ::SetLastError(errors_[slot]);
    return false;
  }
  return true;
}
