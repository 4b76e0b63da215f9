/*
 * Drives the installer's self-update from the window thread. StartUpdateCheck launches a detached
 * thread whose results come back as posted messages; an offer travels as heap strings recorded in
 * PostedOffers, so HandleMessage dereferences only pointers this process sent. OnStart then reuses
 * an installer already unpacked at the offered version, or downloads the archive. InstallArchive
 * checks the archive's sha256 when one is offered and unpacks it with zip, or else 7-Zip, and
 * StartVerifiedInstaller confirms the file version before RelaunchInstaller starts the new copy.
 * Failed checks and downloads go through the shared retry rule, whose counter is reset when each
 * phase begins.
 */
#include "engine/SelfUpdate.h"

#include <winsock2.h>
#include <windows.h>
#include <process.h>

#include <memory>
#include <mutex>
#include <vector>

#include "archive/SevenZipArchive.h"
#include "archive/ZipArchive.h"
#include "common/InstallLog.h"
#include "common/RunSettings.h"
#include "common/StringUtil.h"
#include "common/UniqueHandle.h"
#include "engine/InstallView.h"
#include "engine/TransferOwner.h"
#include "engine/WindowMessages.h"
#include "services/ServerSettings.h"
#include "system/FileDigest.h"
#include "system/FileHelpers.h"
#include "system/WorkFolder.h"

namespace {

constexpr int kStringDownloading = 147;        // "Downloading [PRODUCTNAME]"
constexpr int kStringChecking = 373;           // "... checking for the latest version."
constexpr int kStringDownloadingUpdate = 374;  // "... downloading the latest version ..."
constexpr int kStringDownloadFailed = 375;     // "... failed to download the latest version ..."
constexpr int kStringCheckingOnline = 376;     // "Checking online..."
constexpr int kStringNoConnection = 377;       // "Could not establish an internet connection."
const wchar_t kInstallerName[] = L"TavoInstaller.exe";

// The texts of WM_SELFUPDATE_START are pointers into this process. Each one the check thread
// sends is recorded here with the offer's digest, and the window takes only recorded ones: a
// message of that number posted by another process is never taken for a pointer.
struct PostedOffer {
  // url and version are heap strings whose addresses become the message's wParam and lParam;
  // whoever takes the record owns them.
  std::wstring* url;
  std::wstring* version;
  bool hasSha256;
  std::wstring sha256;
};

// Holds the offers posted but not yet taken. Post runs on the check thread and Take mostly on the
// window thread, hence the mutex; a record matches only when both of its pointers match.
class PostedOffers {
 public:
  bool Post(HWND window, const UpdateOffer& offer) {
    PostedOffer posted{new std::wstring(offer.url), new std::wstring(offer.version), offer.hasSha256, offer.sha256};
    {
      std::lock_guard<std::mutex> hold(lock_);
      // Recorded before posting, so the window can never receive the message before its pointers
      // are known.
      offers_.push_back(posted);
    }
    if (::PostMessageW(window, WM_SELFUPDATE_START, reinterpret_cast<WPARAM>(posted.url),
                       reinterpret_cast<LPARAM>(posted.version)))
      return true;
    // The window is gone: nobody will free the texts.
    PostedOffer unused;
    Take(reinterpret_cast<WPARAM>(posted.url), reinterpret_cast<LPARAM>(posted.version), unused);
    return false;
  }
  // Removes the offer the message names; the caller then owns its texts. False for an unknown one.
  bool Take(WPARAM url, LPARAM version, PostedOffer& offer) {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = offers_.begin(); it != offers_.end(); ++it) {
      if (reinterpret_cast<WPARAM>(it->url) != url || reinterpret_cast<LPARAM>(it->version) != version) continue;
      offer = *it;
      offers_.erase(it);
      return true;
    }
    return false;
  }

 private:
  std::mutex lock_;
  std::vector<PostedOffer> offers_;
};

PostedOffers& Offers() {
  static PostedOffers offers;
  return offers;
}

unsigned __stdcall UpdateCheckThreadProc(void* parameter) {
  const HWND window = static_cast<HWND>(parameter);
  // Progress values travel as a posted message's wParam, so this thread never touches the window
  // directly.
  auto progress = [window](int value) { ::PostMessageW(window, WM_SELFUPDATE_PROGRESS, value, 0); };
  UpdateOffer offer;
  DWORD status = 0;
  switch (CheckForUpdate(progress, offer, status)) {
    case UpdateCheckResult::Failed:
      ::PostMessageW(window, WM_SELFUPDATE_CHECK_FAILED, status, 0);
      break;
    case UpdateCheckResult::NoUpdate:
      ::PostMessageW(window, WM_SELFUPDATE_CHECK_DONE, 0, 0);
      break;
    case UpdateCheckResult::Update:
      progress(100);
      Offers().Post(window, offer);
      break;
  }
  return 0;
}

}  // namespace

std::wstring CSelfUpdate::ArchivePath(const std::wstring& workFolder) {
  return PathJoin(workFolder, L"TavoInstaller.zip");
}

std::wstring CSelfUpdate::UnpackFolder(const std::wstring& workFolder) { return PathJoin(workFolder, L"temp"); }

std::wstring CSelfUpdate::UnpackedInstallerPath(const std::wstring& workFolder) {
  return PathJoin(workFolder, L"temp\\TavoInstaller\\TavoInstaller.exe");
}

bool CSelfUpdate::StartUpdateCheck(bool retry) {
  // An install id that IsVlInstallId accepts skips the check and returns false. Every other path
  // returns true, even when the thread fails to start, because that failure arrives as a message.
  if (IsVlInstallId(Settings().installId)) return false;
  if (!retry) {
    state_ = kChecking;
    screens_.ShowSelfUpdateScreen(kChecking, view_.UiString(kStringChecking), view_.UiString(kStringCheckingOnline));
    Repaint();
    // A fresh check starts its retries from zero; a retry keeps the count OnFailed has raised.
    retries_.Reset();
  }
  // Detached (the handle goes at once): its answer arrives as a posted message, or not at all
  // once the window is gone.
  UniqueHandle thread(reinterpret_cast<HANDLE>(
      _beginthreadex(nullptr, 0, UpdateCheckThreadProc, static_cast<void*>(view_.Window()), 0, nullptr)));
  // Posting the failure sends a thread that never started through the same retry prompt as a
  // failed check.
  if (!thread) {
    LogError(L"Cannot start the update check (%d).", static_cast<int>(::GetLastError()));
    ::PostMessageW(view_.Window(), WM_SELFUPDATE_CHECK_FAILED, 0, 0);
  }
  return true;
}

bool CSelfUpdate::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SELFUPDATE_START: {
      PostedOffer posted;
      if (!Offers().Take(wParam, lParam, posted)) {
        LogError(L"A self-update start that this installer did not send is ignored.");
        return true;
      }
      // Ownership of both texts moves here, so they are freed on every return below, including a
      // late offer that is dropped.
      std::unique_ptr<std::wstring> url(posted.url), version(posted.version);
      // An offer arriving after the check was answered or failed is dropped.
      if (state_ != kChecking) return true;
      offer_.url = *url;
      offer_.version = *version;
      offer_.hasSha256 = posted.hasSha256;
      offer_.sha256 = posted.sha256;
      OnStart(offer_.url, offer_.version);
      return true;
    }
    case WM_SELFUPDATE_DOWNLOADED:
      // downloading_ lets only the first completion or failure of the current download act; any
      // later one is ignored.
      if (!downloading_) return true;
      downloading_ = false;
      OnDownloaded();
      return true;
    case WM_SELFUPDATE_DOWNLOAD_FAILED:
      if (!downloading_) return true;
      downloading_ = false;
      OnFailed(true, static_cast<int>(wParam));
      return true;
    case WM_SELFUPDATE_PROGRESS:
      if (state_ != kIdle) view_.SetProgress(static_cast<int>(wParam));
      return true;
    case WM_SELFUPDATE_CHECK_FAILED:
      if (state_ == kChecking) OnFailed(false, static_cast<int>(wParam));
      return true;
    case WM_SELFUPDATE_CHECK_DONE:
      if (state_ != kChecking) return true;
      LogDebug(L"Checking self update Succ.\r\n");
      // Back to idle, so any later message from this check is ignored before the screens move on
      // past the update.
      state_ = kIdle;
      screens_.ContinueAfterSelfUpdate();
      return true;
  }
  return false;
}

void CSelfUpdate::Repaint() { ::InvalidateRect(view_.Window(), nullptr, FALSE); }

void CSelfUpdate::OnStart(const std::wstring& url, const std::wstring& version) {
  const std::wstring work = RunWorkFolder();
  const std::wstring ready = UnpackedInstallerPath(work);
  state_ = kDownloading;
  // A copy unpacked by an earlier run is reused only if its file version equals the offered one;
  // an empty offered version always downloads.
  if (!version.empty() && FileExists(ready) && FileVersionText(ready) == version) {
    LogInfo(L"Update Check Done, the latest version file has been downloaded, run it");
    view_.SetProgress(100);
    Repaint();
    if (!offer_.hasSha256) {
      LogInfo(L"The update offer has no sha256: the new installer is unverified.");
      StartVerifiedInstaller(ready);
      return;
    }
    // Anyone may have put a file there; with a digest only an archive that still matches it is
    // trusted, so the new installer is unpacked from the kept archive again.
    if (InstallArchive()) return;
    // Reached only when InstallArchive returned false, because the kept archive could not be
    // hashed or did not match, so the download below replaces it.
    LogInfo(L"The kept update archive does not match its sha256; it is downloaded again.");
  }
  retries_.Reset();
  std::wstring status = view_.UiString(kStringDownloading);
  ReplaceAll(status, L"[PRODUCTNAME]", L"Tavo Installer");
  screens_.ShowSelfUpdateScreen(kDownloading, view_.UiString(kStringDownloadingUpdate), status);
  view_.SetProgress(0);
  Repaint();
  downloadUrl_ = url;
  StartDownload();
}

void CSelfUpdate::StartDownload() {
  const std::wstring path = ArchivePath(RunWorkFolder());
  downloading_ = true;
  // CREATE_ALWAYS truncates any earlier archive, so a retried download starts from an empty file.
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  // The failure is posted rather than handled here, so it takes the message path, with
  // downloading_ already set, like a failed transfer.
  if (file == INVALID_HANDLE_VALUE) {
    LogError(L"Cannot create the update archive %s (%d).", path.c_str(), static_cast<int>(::GetLastError()));
    ::PostMessageW(view_.Window(), WM_SELFUPDATE_DOWNLOAD_FAILED, 0, 0);
    return;
  }
  TransferTask task = FileTransferTask(TransferKind::UpdateArchive, path, file, WM_SELFUPDATE_DOWNLOADED,
                                       WM_SELFUPDATE_DOWNLOAD_FAILED);
  // The transfer answers with WM_SELFUPDATE_DOWNLOADED or WM_SELFUPDATE_DOWNLOAD_FAILED, which
  // HandleMessage accepts only while downloading_ is set.
  transfers_.SetCurrentDownloadRequest(transfers_.StartRequest(DownloadHeader(task, downloadUrl_)));
}

void CSelfUpdate::OnDownloaded() {
  LogDebug(L"Download self Succ.\r\n");
  // A complete download whose archive cannot be hashed or does not match counts as a download
  // failure and goes to the retry prompt.
  if (!InstallArchive()) OnFailed(true, 0);
}

bool CSelfUpdate::InstallArchive() {
  const std::wstring work = RunWorkFolder();
  const std::wstring archive = ArchivePath(work);
  // Held until the archive is unpacked: the archive that was checked is the one unpacked.
  UniqueHandle held(::CreateFileW(archive.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (offer_.hasSha256) {
    FileDigest sha256(DigestAlgorithm::Sha256);
    if (!held || !sha256.HashOpenFile(held.get(), archive, false)) {
      LogError(L"The update archive %s cannot be checked: %s", archive.c_str(),
               held ? sha256.error().c_str() : L"it cannot be opened");
      return false;
    }
    if (sha256.digest() != offer_.sha256) {
      LogError(L"The update archive's sha256 %s is not the offered %s: nothing is installed.", sha256.digest().c_str(),
               offer_.sha256.c_str());
      // The handle is closed first so that the mismatched archive can be deleted.
      held.reset();
      ::DeleteFileW(archive.c_str());
      return false;
    }
    LogInfo(L"The update archive matches its sha256.");
  } else {
    LogInfo(L"The update offer has no sha256: the update archive is unverified.");
  }

  const std::wstring folder = UnpackFolder(work);
  CreateFolderTree(folder);
  std::vector<std::wstring> list;
  int result = UnzipArchive(archive, folder, &list, kInstallerName, L"");
  if (result != 0 || list.empty()) {
    LogInfo(L"unzip Failed, ErrorCode=%d, File:%s", result, archive.c_str());
    LogInfo(L"Try 7zip");
    std::vector<std::wstring> folders;
    list.clear();
    result = SevenZipArchive(archive, folder, folders, false);
    // 7-Zip reports folders, not files: with a last folder X, the entry becomes
    // X\TavoInstaller.exe, which is then joined to the unpack folder.
    if (result == 0 && !folders.empty()) {
      folders.back() += L"\\";
      folders.push_back(folders.back() + kInstallerName);
      list = folders;
    }
  }
  held.reset();
  view_.SetProgress(100);
  Repaint();
  if (list.empty()) {
    LogError(L"The update archive %s cannot be unpacked (%d): the installer stays as it is.", archive.c_str(), result);
    // A matching archive that cannot be unpacked still returns true, so OnStart does not download
    // again and OnDownloaded shows no retry prompt.
    return true;
  }
  StartVerifiedInstaller(PathJoin(folder, list.back()));
  return true;
}

void CSelfUpdate::StartVerifiedInstaller(const std::wstring& path) {
  // Held until the new process runs: the file whose version was checked is the one started.
  UniqueHandle held(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  const std::wstring version = held ? FileVersionText(path) : std::wstring();
  // A missing file or a version mismatch stops here, without ending the run or asking to retry.
  if (!held || version != offer_.version) {
    LogError(L"The new installer %s has the file version \"%s\", not the offered %s: nothing is copied or started.",
             path.c_str(), version.c_str(), offer_.version.c_str());
    return;
  }
  RelaunchInstaller(path);
}

bool CSelfUpdate::RelaunchInstaller(const std::wstring& path) {
  const std::wstring installed = PathJoin(InstallerFolder(), kInstallerName);
  // The new installer starts whether or not the installed copy could be replaced.
  if (!::CopyFileW(path.c_str(), installed.c_str(), FALSE))
    LogInfo(L"Copy the new installer to %s failed (%d).", installed.c_str(), static_cast<int>(::GetLastError()));
  // This run's whole command line is repeated with /noselfupdate, /installid kDefaultInstallId and
  // /nomutexcheck appended; CreateProcessW takes a writable buffer, hence data() on a local
  // string.
  std::wstring commandLine = std::wstring(::GetCommandLineW()) + L" " + L"/noselfupdate" + L" " + L"/installid" + L" " +
                             kDefaultInstallId + L" " + L"/nomutexcheck";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
    LogInfo(L"CreateProcess (%s) failed (%d).\n", path.c_str(), static_cast<int>(::GetLastError()));
    return false;
  }
  UniqueHandle processHandle(process.hProcess), threadHandle(process.hThread);
  view_.EndRun(0);
  return true;
}

void CSelfUpdate::OnFailed(bool download, int status) {
  LogDebug(download ? L"Download self Failed.\r\n" : L"Checking self update Failed.\r\n");
  LogDebug(L"Self update failure status: %d", status);
  view_.SetProgress(0);
  FailedTry failure;
  failure.road = RetryRoad::SelfUpdate;
  failure.httpStatus = status;
  // retries_ serves both the check and the download and is reset when each begins, so the rule
  // sees the count of the current phase.
  failure.retriesSoFar = retries_.count();
  failure.message = view_.UiString(download ? kStringDownloadFailed : kStringNoConnection);
  // The count rises before the new attempt, so a further failure sees one more retry.
  if (RetryAfter(failure, view_)) {
    retries_.Count();
    if (download) {
      StartDownload();
    } else {
      StartUpdateCheck(true);
    }
    LogDebug(download ? L"Handling Download self update Failed - User try again.\r\n"
                      : L"Handling Checking self update Failed - User try again.\r\n");
    return;
  }
  LogDebug(download ? L"Handling Download self Failed - User skip.\r\n"
                    : L"Handling Checking self update Failed - User skip.\r\n");
  // Giving up on the check or the download ends the run with 0, the same call that follows a
  // successful relaunch.
  view_.EndRun(0);
}
