/*
 * Builds the manifest address for this run and starts its download, either as the runner's first
 * step or as an early fetch used only for the settings. It also looks for a manifest already
 * placed in a local folder. Both download paths first point the driver's manifest path at the
 * target file, create that file empty, and hand the open handle and path to a transfer task. The
 * task posts a message to the window when it ends.
 */
#include "manifest/ManifestFetch.h"

#include <winsock2.h>
#include <windows.h>

#include "app/InstallLog.h"
#include "app/RunSettings.h"
#include "app/ServerSettings.h"
#include "app/WorkFolder.h"
#include "common/UniqueHandle.h"
#include "engine/FileHelpers.h"
#include "engine/InstallDriver.h"
#include "engine/WindowMessages.h"
#include "manifest/StepBuildContext.h"
#include "manifest/SystemChecks.h"
#include "net/TransferOwner.h"

const wchar_t kInstallerVersion[] = L"3.0.3.17";
const wchar_t kServerManifestName[] = L"TavoInstaller.ini";

namespace {

std::wstring InWorkFolder(const std::wstring& name) {
  std::wstring folder = RunWorkFolder();
  // An empty folder leaves the bare name, and an existing trailing backslash is not doubled.
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  return folder + name;
}

}  // namespace

std::wstring ManifestUrl(const std::wstring& origin, const std::wstring& installId, bool is64BitWindows,
                         const std::wstring& exePath) {
  // Only the part before the first underscore is sent: 123_7 becomes 123, and an id without an
  // underscore is used whole.
  std::wstring id = installId.substr(0, installId.find(L'_'));
  std::wstring url = origin + L"/api/install/" + id + (is64BitWindows ? L"?arch=x64&instver=" : L"?instver=") +
                     kInstallerVersion;
  if (EndsWithNoCase(exePath, L"-testing.exe")) url += L"&test=2";
  return url;
}

std::wstring ManifestUrlForThisRun() {
  return ManifestUrl(AccountServerOrigin(), Settings().installId, Is64BitWindows(), ExecutablePath());
}

InstallStep ManifestFetchStep(const std::wstring& url) {
  InstallStep step;
  step.type = StepType::FetchManifest;
  step.download_data.URL = url;
  step.download_data.retryCount = 0;
  step.download_data.Name = kServerManifestName;
  return step;
}

void CManifestFetch::StartRun() {
  InstallStep step = ManifestFetchStep(ManifestUrlForThisRun());
  // The fetch step is saved with the driver and becomes the whole step list before RunNextStep,
  // which takes the next step from the front.
  driver_.setSavedManifestStep(step);
  driver_.runner().Replace(StepList{step});
  manifestOnline_ = true;
  driver_.RunNextStep();
}

void CManifestFetch::OnFetchStep(const InstallStep& step) {
  const HWND window = driver_.host().Window();
  std::wstring path = InWorkFolder(step.download_data.Name);
  driver_.setManifestPath(path);
  // CREATE_ALWAYS empties any earlier file at this path before the download writes into it.
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // An old manifest left in its place must not be parsed as this run's: no download, and the
    // retry prompt asks again.
    LogError(L"Cannot create the manifest file %s (%d).", path.c_str(), static_cast<int>(::GetLastError()));
    ::PostMessageW(window, WM_MANIFEST_ERROR, 0, 0);
    return;
  }
  TransferTask task;
  task.kind = TransferKind::ManifestFile;
  task.filePath = path;
  task.fileHandle = file;
  task.notify = true;
  // A manifest is always fetched from its start, and both success and failure come back as window
  // messages.
  task.resumeOffset = 0;
  task.successMessage = WM_DOWNLOAD_DONE;
  task.failureMessage = WM_MANIFEST_ERROR;
  int id = transfers_.StartRequest(DownloadHeader(task, step.download_data.URL));
  transfers_.SetCurrentDownloadRequest(id);
  LogDebug(L"Download begin - ini: %s.\r\n", step.download_data.URL.c_str());
}

bool CManifestFetch::StartPrefetch(bool& localFound) {
  std::wstring url = ManifestUrlForThisRun();
  std::wstring local = FindLocalManifest();
  // A local manifest wins: its path becomes the manifest path and nothing is downloaded. The
  // result is false only when the target file cannot be created.
  localFound = !local.empty();
  if (localFound) {
    driver_.setManifestPath(local);
    return true;
  }
  std::wstring path = InWorkFolder(kServerManifestName);
  driver_.setManifestPath(path);
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    LogError(L"Cannot create the manifest file %s (%d).", path.c_str(), static_cast<int>(::GetLastError()));
    return false;
  }
  TransferTask task;
  task.kind = TransferKind::ManifestFile;
  task.filePath = path;
  task.fileHandle = file;
  task.notify = true;
  task.successMessage = WM_SETTINGS_READY;
  task.failureMessage = kNoMessage;  // a failed early fetch leaves the settings as they are
  transfers_.StartRequest(DownloadHeader(task, url));
  return true;
}

void CManifestFetch::OnSettingsReady() {
  LogDebug(L"Download Succ - ini file for settings.\r\n");
  // This only records that the early fetch finished. A failed early fetch posts nothing, so the
  // flag then stays as it was.
  settingsReady_ = true;
}

std::wstring FindLocalManifest() {
  std::wstring folder = LocalManifestFolder();
  WIN32_FIND_DATAW data;
  UniqueFindHandle find(::FindFirstFileW((folder + L"\\*").c_str(), &data));
  // A folder that cannot be searched gives no local manifest.
  if (!find) return {};
  do {
    std::wstring name = data.cFileName;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    // The first file with an .ini ending, in the order the search returns entries, is taken.
    // Folders, including . and .., are passed over.
    if (name.size() >= 4 && _wcsicmp(name.c_str() + name.size() - 4, L".ini") == 0) return folder + L"\\" + name;
  } while (::FindNextFileW(find.get(), &data));
  return {};
}
