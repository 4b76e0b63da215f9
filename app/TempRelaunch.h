// An uninstall or daemon run must not run from the file it may delete or replace: it copies
// the executable into the temporary folder and starts the copy with the same command line.
// An uninstall run waits for the copy, so that whoever started the registered uninstaller
// (Windows, a deployment script) learns how the removal ended.
#pragma once
#include <string>

enum class RelaunchResult {
  AlreadyCopy,  // this process is the copy: go on
  Started,      // the copy runs (or, when waited for, has ended); this process ends
  Failed,       // nothing could be started; this process ends
};

// With `waitForCopy`, waits for the copy to end and puts its exit code in `copyExitCode`.
RelaunchResult RelaunchFromTemporaryCopy(bool waitForCopy, int& copyExitCode);

// 8 characters from [a-z0-9], uniformly, from a generator seeded by the platform's random source.
std::wstring RandomFolderSuffix();
