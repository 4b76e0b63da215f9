/*
 * Builds and starts the manifest downloads into the run's working folder. The run's fetch step
 * writes the server's answer under the fixed manifest name and reports through WM_DOWNLOAD_DONE or
 * WM_MANIFEST_ERROR, so a failure reaches the retry prompt. The early fetch for the settings
 * prefers a local manifest; otherwise it downloads to the same name and reports only arrival, with
 * WM_SETTINGS_READY. Both record the path through the step context before the file is created.
 */
#include "engine/ManifestFetch.h"

#include <winsock2.h>
#include <windows.h>

#include "common/InstallLog.h"
#include "common/PathUtil.h"
#include "common/RunSettings.h"
#include "common/UniqueHandle.h"
#include "engine/InstallView.h"
#include "engine/TransferOwner.h"
#include "engine/WindowMessages.h"
#include "manifest/IniSections.h"
#include "manifest/StepBuildContext.h"
#include "manifest/SystemChecks.h"
#include "net/TransferLimits.h"
#include "net/TransferOutcome.h"
#include "services/ManifestUrl.h"
#include "services/ServerSettings.h"
#include "system/FileHelpers.h"
#include "system/WorkFolder.h"

const wchar_t kServerManifestName[] = L"TavoInstaller.ini";

// A manifest body is received only as far as the reader would read it.
static_assert(kManifestBodyCap == static_cast<int64_t>(kMaxManifestBytes), "manifest transfer cap and reader limit");

namespace {

std::wstring InWorkFolder(const std::wstring& name) { return PathJoin(RunWorkFolder(), name); }

}  // namespace

InstallStep ManifestFetchStep(const std::wstring& url) {
  InstallStep step;
  step.type = StepType::FetchManifest;
  step.download_data.URL = url;
  // Each new fetch step starts its retry count at zero, and its fixed name decides the file
  // written in the working folder.
  step.download_data.retryCount = 0;
  step.download_data.Name = kServerManifestName;
  return step;
}

InstallStep CManifestFetch::StartRun() {
  // Set only here; the usage statistics read it to tell a server-fetched manifest from a local
  // one.
  manifestOnline_ = true;
  return ManifestFetchStep(ManifestUrlForThisRun());
}

void CManifestFetch::OnFetchStep(const InstallStep& step) {
  const HWND window = context_.view().Window();
  std::wstring path = InWorkFolder(step.download_data.Name);
  context_.setManifestPath(path);
  // CREATE_ALWAYS empties any file left by an earlier try, so a partial body from that try is
  // never added to.
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // An old manifest left in its place must not be parsed as this run's: no download, and the
    // retry prompt asks again.
    LogError(L"Cannot create the manifest file %s (%d).", path.c_str(), static_cast<int>(::GetLastError()));
    ::PostMessageW(window, WM_MANIFEST_ERROR, 0, static_cast<LPARAM>(TransferFailure::LocalFile));
    return;
  }
  TransferTask task = FileTransferTask(TransferKind::ManifestFile, path, file, WM_DOWNLOAD_DONE, WM_MANIFEST_ERROR);
  // The open handle goes with the task, and the request's id is recorded as the current download,
  // which the early fetch does not do.
  int id = transfers_.StartRequest(DownloadHeader(task, step.download_data.URL));
  transfers_.SetCurrentDownloadRequest(id);
  LogDebug(L"Download begin - ini: %s.\r\n", step.download_data.URL.c_str());
}

bool CManifestFetch::StartPrefetch(bool& localFound) {
  std::wstring url = ManifestUrlForThisRun();
  std::wstring local = FindLocalManifest();
  localFound = !local.empty();
  // A local manifest needs no download: its path is recorded, and the caller learns this through
  // localFound.
  if (localFound) {
    context_.setManifestPath(local);
    return true;
  }
  std::wstring path = InWorkFolder(kServerManifestName);
  context_.setManifestPath(path);
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    LogError(L"Cannot create the manifest file %s (%d).", path.c_str(), static_cast<int>(::GetLastError()));
    return false;
  }
  // A failed early fetch leaves the settings as they are: no failure message.
  TransferTask task = FileTransferTask(TransferKind::ManifestFile, path, file, WM_SETTINGS_READY, kNoMessage);
  transfers_.StartRequest(DownloadHeader(task, url));
  return true;
}

void CManifestFetch::OnSettingsReady() {
  // Only marks arrival; the manifest path was set when the early fetch started.
  LogDebug(L"Download Succ - ini file for settings.\r\n");
  settingsReady_ = true;
}
