// The machine description every run writes to its log when the installation starts: Windows,
// memory, user, domain, installer file, processor, graphics adapter and running processes.
// Support staff read it in the log that a problem report attaches.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "common/UniqueHandle.h"

// The description's lines, each written as a Debug line.
std::vector<std::wstring> SystemDescriptionLines();
void LogSystemDescriptionLines(const std::vector<std::wstring>& lines);
// Gathers and writes them.
void LogSystemDescription();

// The description gathered on a thread of its own ahead of the moment it is written, for a run
// that starts by itself: the graphics adapter alone can take a tenth of a second, which the run
// would otherwise wait for before its first transfer. The lines and their place in the log are
// the same either way.
class SystemDescriptionAhead {
 public:
  // Starts gathering (once).
  void Start();
  // Writes the description: the lines gathered ahead (waiting for them, at most kWaitMs), or,
  // without Start, gathered now.
  void Log();

 private:
  static constexpr unsigned long kWaitMs = 10000;
  UniqueHandle thread_;
  std::shared_ptr<std::vector<std::wstring>> lines_;
};

// The graphics line's text ("adapter num:%d\n" ...); empty when no DXGI factory can be made.
std::wstring GraphicsDescription();
// The processor brand text; empty when the processor does not report one.
std::wstring ProcessorBrand();
