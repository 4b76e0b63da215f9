/*
 * Checks that run before an installation: the free space of the drive holding a folder, whether
 * the install folder can be written, and the Windows version. Both folder checks climb from the
 * given folder to its nearest existing parent, because the install folder may not exist yet.
 * CheckBeforeInstall combines them into one Preflight. It returns at the first room check that
 * fails; the version check runs only after the room checks pass or are skipped.
 */
#include "engine/InstallPreflight.h"

#include "common/InstallLog.h"
#include "system/FileHelpers.h"
#include "system/WindowsInfo.h"
#include "system/WorkFolder.h"

namespace {

bool AskDrive(const std::wstring& folder, DriveSpace& space) {
  ULARGE_INTEGER available{}, total{};
  if (!::GetDiskFreeSpaceExW(folder.c_str(), &available, &total, nullptr)) return false;
  space.freeBytes = available.QuadPart;
  space.totalBytes = total.QuadPart;
  return true;
}

}  // namespace

bool QueryDriveSpace(const std::wstring& folder, DriveSpace& space) {
  std::wstring probe = folder;
  while (!probe.empty()) {
    if (AskDrive(probe, space)) return true;
    size_t slash = probe.find_last_of(L"\\/");
    if (slash == std::wstring::npos) break;
    probe.resize(slash);
    // A bare "C:" names the drive's current folder, so the root is asked instead: "C:\Tavo\x"
    // climbs to "C:\Tavo", then to "C:", and "C:\" is asked.
    if (probe.size() == 2 && probe[1] == L':') return AskDrive(probe + L'\\', space);
  }
  return false;
}

// Shifting by 30 divides by 2^30: 5,000,000,000 bytes gives 4.
int WholeGiB(ULONGLONG bytes) { return static_cast<int>(bytes >> 30); }

std::wstring NearestExistingFolder(std::wstring folder) {
  while (!folder.empty() && ::GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) {
    size_t slash = folder.find_last_of(L'\\');
    // With no backslash left the folder becomes empty, which ends the loop and means that no
    // parent exists.
    folder = slash == std::wstring::npos ? L"" : folder.substr(0, slash);
  }
  return folder;
}

bool InstallFolderWritable(const std::wstring& installFolder) {
  const std::wstring parent = NearestExistingFolder(installFolder);
  return !parent.empty() && IsFolderWritable(parent);
}

Preflight CheckBeforeInstall(const std::wstring& installFolder, bool checkRoom) {
  Preflight check;
  DriveSpace install;
  // The result is ignored: a drive that no parent answers for keeps freeBytes at 0, so it counts
  // as 0 GiB and fails the room check.
  QueryDriveSpace(installFolder, install);
  LogInfo(L"Install path :%s Partition size:%d GB\n", installFolder.c_str(), WholeGiB(install.freeBytes));
  if (checkRoom) {
    DriveSpace temp;
    QueryDriveSpace(TempFolder(), temp);
    const bool installLow = WholeGiB(install.freeBytes) < kMinimumFreeGiB;
    if (installLow || WholeGiB(temp.freeBytes) < kMinimumFreeGiB) {
      LogError(L"Not enough free space (install drive %d GB, temporary drive %d GB).", WholeGiB(install.freeBytes),
               WholeGiB(temp.freeBytes));
      check.result = PreflightResult::LowSpace;
      check.installDriveLow = installLow;
      return check;
    }
    if (!InstallFolderWritable(installFolder)) {
      LogError(L"Install folder has no write permission: %s", installFolder.c_str());
      check.result = PreflightResult::NotWritable;
      return check;
    }
  }
  if (!IsWindowsAtLeast(6, 1, 1)) {
    LogError(L"Windows older than 7 SP1: the installation cannot run.");
    check.result = PreflightResult::OsTooOld;
  }
  return check;
}
