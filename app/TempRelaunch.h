// An uninstall or daemon run must not run from the file it may delete or replace: it copies
// the executable into the temporary folder and starts the copy with the same command line.
#pragma once
#include <string>

enum class RelaunchResult {
  AlreadyCopy,  // this process is the copy: go on
  Started,      // the copy runs; this process ends
  Failed,       // nothing could be started; this process ends
};

RelaunchResult RelaunchFromTemporaryCopy();

// 8 characters from [a-z0-9], uniformly, from a generator seeded by the platform's random source.
std::wstring RandomFolderSuffix();
