// Reads an open file front to back in blocks, one block ahead of its consumer on a worker
// thread, so that reading and working on the bytes overlap (hashing a large download reads a
// gigabyte while the digest runs at about the speed of the reads).
#pragma once
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <memory>

#include "common/UniqueHandle.h"

class ReadAhead {
 public:
  // Reads `file` from its current position. The handle must stay open and unused by others
  // until this object is gone.
  ReadAhead(HANDLE file, size_t blockSize);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // False when the buffers cannot be allocated. Without a worker thread the blocks are read
  // on the caller's thread instead.
  bool Start();
  // The next block, valid until the next call; `size` is 0 at the end of the file. False when
  // a read failed (the error stays the thread's last error).
  bool Next(const unsigned char*& data, DWORD& size);

 private:
  static DWORD WINAPI Run(void* self);
  void ReadInto(int slot);

  HANDLE file_;
  size_t blockSize_;
  std::unique_ptr<unsigned char[]> buffers_[2];
  DWORD sizes_[2] = {};
  DWORD errors_[2] = {};
  UniqueHandle filled_[2];
  UniqueHandle freed_[2];
  UniqueHandle thread_;
  std::atomic<bool> stop_{false};
  int next_ = 0;
  bool holding_ = false;
};
