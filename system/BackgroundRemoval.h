// A downloaded file the run no longer needs, removed on a thread of its own while the run ends.
// Removing a large file is not free where the file system gives its pages back at the removal
// (a RAM-backed folder: about 0.15 s per GiB on an idle machine here, and under Wine the shared
// server that every program's thread waits on does it unless this process closes the file last).
// The removal holds the file open while it deletes it, so that its own close is the last one and
// gives the pages back on its thread, while the run writes its last lines and ends.
#pragma once
#include <string>

#include "common/UniqueHandle.h"

class BackgroundRemoval {
 public:
  BackgroundRemoval() = default;
  // Waits for the removal (at most kWaitMs).
  ~BackgroundRemoval();
  BackgroundRemoval(const BackgroundRemoval&) = delete;
  BackgroundRemoval& operator=(const BackgroundRemoval&) = delete;

  // Starts removing `path`; waits for an earlier removal first. False when no thread could be
  // started: the file is then removed before this returns.
  bool Start(const std::wstring& path);
  // Returns once the removal has ended (at most kWaitMs); false when it has not.
  bool Wait();

  static constexpr unsigned long kWaitMs = 60000;

 private:
  UniqueHandle thread_;
};

// Deletes `path` through a handle of this process kept open across the deletion (see above).
// The file goes once that handle closes, as DeleteFileW would remove it.
bool RemoveFileClosingLast(const std::wstring& path);
