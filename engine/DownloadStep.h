// The download of one component into the run's working folder: a cached copy with the right
// MD5 is reused, a partial one resumed, and the finished file checked by its MD5. The step
// reports its result; the driver retries or gives up.
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/UniqueHandle.h"
#include "engine/StepContext.h"
#include "manifest/InstallStep.h"

class CTransferOwner;
class ArrivalDigest;
class HeldFile;

class CDownloadStep {
 public:
  CDownloadStep(StepContext& context, CTransferOwner& transfers);
  ~CDownloadStep();

  // WM_STEP_DOWNLOAD, with the step the runner took off the front.
  void Begin(const InstallStep& step);
  // WM_DOWNLOAD_DONE: the transfer (or the cache check) delivered the file, which is checked
  // and held for its install step.
  StepResult OnDone();
  // WM_DOWNLOAD_FAILED with the HTTP status (0 when none) and why the transfer failed
  // (TransferFailure; 0 when no transfer tells).
  StepResult OnFailed(int httpStatus, int reason = 0);
  // After the driver's decision on a failed check: the rejected file goes, so that a retry
  // downloads it afresh.
  void DiscardRejectedFile();
  // Files go to `folder` instead of the run's working folder (a layout); empty for the latter.
  void SetFolder(const std::wstring& folder) { folder_ = folder; }
  // The step as it began (with its retry count).
  const InstallStep& step() const { return step_; }
  // Each transfer tick's percentage of the current download.
  void OnTransferPercent(int percent);

  // Starts the transfer of a download step before its turn, while the step before it
  // installs. It says nothing to the log's step lines, the hub or the progress bar until its
  // step begins, which then takes it over whatever its state: still running, arrived (checked
  // then) or failed (reported then, so a retry question never covers another step). Only a
  // file not yet in the working folder is fetched ahead; false when nothing was started.
  bool StartAhead(const InstallStep& step);
  // WM_AHEAD_DOWNLOAD_DONE / WM_AHEAD_DOWNLOAD_FAILED.
  void OnAheadDone();
  void OnAheadFailed(int httpStatus, int reason);
  // The run will not reach the step fetched ahead (it gave up): its transfer stops.
  void DropAhead();

  // Where a download step's file goes: the working folder joined with the file name. Empty
  // when the name is unusable (no name, a path instead of a name, or too long a result).
  static std::wstring LocalPath(const std::wstring& workFolder, const std::wstring& name);

 private:
  // Decides fresh or resumed: returns the resume offset (0 = fresh), or -1 when the cached
  // copy is already valid.
  int64_t CacheCheck(const std::wstring& path, const DownloadData& data);
  // A copy shorter than the manifest says is digested through a handle that keeps others from
  // writing and then takes the rest of the download: the cache check is the start of the
  // download's digests. Returns the resume offset, -1 when the copy is valid after all, or -2
  // when it could not be checked this way.
  int64_t CheckPartialCopy(const std::wstring& path, const DownloadData& data);
  void StartTransfer(const std::wstring& path, int64_t resumeOffset);
  // OnDone's check of the file the transfer (or the cache check) delivered.
  StepResult CheckArrivedFile();
  // The request of a component's transfer into `file`, reporting with `done`/`failed`.
  int StartRequest(const std::wstring& path, HANDLE file, int64_t resumeOffset, UINT done, UINT failed);
  // Begin for the step fetched ahead: it becomes this step's download.
  void TakeOverAhead();
  void ShowCaption(const DownloadData& data);
  // The file's digests against the step's, without a hold (`digest`: the MD5 computed).
  bool HashMatches(const std::wstring& path, const DownloadData& data, std::wstring& digest);
  // The held download against the manifest's MD5: through the digests taken while it arrived
  // when it has them, else by hashing the held bytes. Done when the bytes are there, said in
  // the log when the step reports (a file fetched ahead is checked while the setup before it
  // still runs).
  struct HeldCheck {
    bool matches = false;
    bool arrived = false;  // through the digests taken on arrival
    bool unread = false;   // held since it was written: not read again
    bool digestedAgain = false;  // no seals: the held bytes were digested again
    bool changed = false;
    std::wstring digest;  // the MD5
    bool md5Matches = false;
    std::wstring sha256;  // computed when the manifest names one
    std::wstring expectedSha256;
    std::wstring error;
  };
  HeldCheck CheckHeld(HeldFile& held, const DownloadData& data, const std::shared_ptr<ArrivalDigest>& arrival);
  bool ReportHeldCheck(const HeldCheck& check, std::wstring& digest);

  std::wstring Folder() const;

  StepContext& context_;
  CTransferOwner& transfers_;
  std::wstring folder_;
  InstallStep step_;
  std::wstring path_;
  // The cache check's hold on a cached copy whose held bytes matched: the download's check
  // takes it instead of hashing the same bytes again.
  std::shared_ptr<HeldFile> cachedHold_;
  // The digests of the file's bytes taken while they were written (for a resumed download,
  // from its partial copy on); null when there are none.
  std::shared_ptr<ArrivalDigest> arrival_;
  // The partial copy the cache check digested, still open for the rest of the download.
  UniqueHandle resumeFile_;
  // Where the current transfer began writing the file; -1 when no transfer wrote it (a cached
  // copy). What the step received is the file's size beyond it.
  int64_t transferFrom_ = -1;
  int64_t ReceivedBytes() const;
  // The finished file failed its check: it is deleted once the driver has decided.
  bool rejected_ = false;
  // The file written ahead of its step, still open on the handle that wrote it.
  UniqueHandle aheadFile_;
  // A file that arrived ahead of its step: its hold (whether taking it worked) and its check.
  std::shared_ptr<HeldFile> earlyHeld_;
  bool earlyHoldOk_ = false;
  bool earlyChecked_ = false;
  HeldCheck earlyCheck_;

  struct Ahead {
    enum class State { None, Running, Arrived, Failed };
    State state = State::None;
    InstallStep step;
    std::wstring path;
    int request = 0;
    std::shared_ptr<ArrivalDigest> arrival;
    std::shared_ptr<HeldFile> held;
    bool holdOk = false;
    bool checked = false;
    HeldCheck check;
    int httpStatus = 0;
    int reason = 0;
    // Its step has begun: its end is the step's result.
    bool takenOver = false;
  };
  Ahead ahead_;
};
