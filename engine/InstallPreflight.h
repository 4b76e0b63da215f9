// What must hold before an installation starts: room on the install and temporary drives, an
// install folder the run can write, and a Windows the products support.
#pragma once
#include <windows.h>

#include <string>

// Bytes free for the user (what GetDiskFreeSpaceEx lets the caller use) and the drive's size.
struct DriveSpace {
  ULONGLONG freeBytes = 0;
  ULONGLONG totalBytes = 0;
};

// The drive holding `folder`, which need not exist yet (its nearest existing parent is asked).
// False, with nothing filled, when no parent answers.
bool QueryDriveSpace(const std::wstring& folder, DriveSpace& space);
// Whole GiB, rounded down.
int WholeGiB(ULONGLONG bytes);
// Below this many GiB free on the install or temporary drive, the installation does not start.
constexpr int kMinimumFreeGiB = 3;

// Where a folder that does not exist yet would be made: the folder itself when it exists, else
// its nearest existing parent (empty when none exists).
std::wstring NearestExistingFolder(std::wstring folder);
// The install folder can be made (or written, when it exists): one probe folder is made below
// its nearest existing parent and removed again.
bool InstallFolderWritable(const std::wstring& installFolder);

enum class PreflightResult { Ok, LowSpace, NotWritable, OsTooOld };

struct Preflight {
  PreflightResult result = PreflightResult::Ok;
  bool installDriveLow = false;  // LowSpace: the install drive (not only the temporary one) is short
};

// The checks of the main action, each logged. `checkRoom` false (uninstall and hub runs) skips
// the free space and the writability; the Windows version is always checked.
Preflight CheckBeforeInstall(const std::wstring& installFolder, bool checkRoom);
