// The download of one component into the run's working folder: a cached copy with the right
// MD5 is reused, a partial one resumed, the finished file checked by its MD5, and a failure
// retried, given up, or (in daemon mode) dropped with the item's other steps.
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "manifest/InstallStep.h"
#include "system/Md5Stream.h"

class CInstallDriver;
class CTransferOwner;

class CDownloadStep {
 public:
  CDownloadStep(CInstallDriver& driver, CTransferOwner& transfers) : driver_(driver), transfers_(transfers) {}

  // WM_STEP_DOWNLOAD, with the step the runner took off the front.
  void Begin(const InstallStep& step);
  // WM_DOWNLOAD_DONE: the transfer (or the cache check) delivered the file; also the success
  // of the manifest download.
  void OnDone();
  // WM_DOWNLOAD_FAILED with the HTTP status (0 when none).
  void OnFailed(int httpStatus);
  // Each transfer tick's percentage of the current download.
  void OnTransferPercent(int percent);

  // The last download (manifest or component) arrived well (usage statistics).
  bool downloadOk() const { return downloadOk_; }
  void setDownloadOk(bool value) { downloadOk_ = value; }

  // Where a download step's file goes: the working folder joined with the file name. Empty
  // when the name is unusable (no name, a path instead of a name, or too long a result).
  static std::wstring LocalPath(const std::wstring& workFolder, const std::wstring& name);

 private:
  enum class Failure { Verification, Transfer };
  // Decides fresh or resumed: returns the resume offset (0 = fresh), or -1 when the cached
  // copy is already valid.
  int64_t CacheCheck(const std::wstring& path, const DownloadData& data);
  void StartTransfer(const std::wstring& path, int64_t resumeOffset);
  void ShowCaption(const DownloadData& data);
  void HandleFailure(Failure failure, int httpStatus);
  void GiveUp(Failure failure);
  // Hashes the file at `path` (into `stream` when given, so that a resumed transfer can feed it
  // on) and compares the digest with `expected`.
  bool HashMatches(const std::wstring& path, const std::wstring& expected, std::wstring& digest,
                   Md5Stream* stream = nullptr);
  // The finished download's digest: the one taken while its bytes were written when every byte
  // of the file went through it, otherwise the file read back.
  bool DownloadMatches(const std::wstring& expected, std::wstring& digest);

  CInstallDriver& driver_;
  CTransferOwner& transfers_;
  InstallStep step_;
  std::wstring path_;
  int requestId_ = 0;
  // The digest of the partial file the next transfer resumes, when the cache check took it.
  std::unique_ptr<Md5Stream> partialDigest_;
  bool downloadOk_ = false;
};
