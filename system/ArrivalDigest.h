// The digests of a download's bytes taken while they are written to its file: the MD5 the
// manifest names, computed on a worker thread beside the writing, and a keyed seal (see
// ContentSeal) that later recognises the same bytes in the held file at a fraction of the
// MD5's cost. The held file is read in full again before it is used, unless it has been held
// since its first byte by the very handle that wrote it (see HeldFile::HeldSinceWritten).
// A program written from its first byte by one handle into an empty file is expected to be
// held that way, so its bytes are not sealed: the seal would cost the writing thread a fifth of
// an MD5 pass for a check that is then never made. Should the hold not take over from its
// writer after all, the held file is digested again in full instead.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "common/UniqueHandle.h"
#include "system/ContentSeal.h"
#include "system/FileDigest.h"

class ArrivalDigest {
 public:
  ArrivalDigest();
  ~ArrivalDigest();
  ArrivalDigest(const ArrivalDigest&) = delete;
  ArrivalDigest& operator=(const ArrivalDigest&) = delete;

  // A fresh key, the digest contexts and the worker. False when any is missing: the caller then
  // checks the file the slow way. With `withSha256` the worker takes the bytes' SHA-256 as well.
  bool Start(bool withSha256 = false);
  // Takes in the bytes a resumed download's file already has: reads `file` (open for reading
  // and writing, and for nobody else's writing) from its start to its end, which leaves it
  // positioned for the rest. False, with the digests abandoned, when it cannot be read.
  bool Prime(HANDLE file, bool pumpMessages);
  // The MD5 of the bytes taken so far (the digest goes on); empty when it cannot be computed.
  std::wstring Md5SoFar();
  // Writes `bytes`, the next bytes of the file, to `file` (all of them, see WriteAll), seals
  // them and hands them to the worker's MD5, which may still be running when this returns:
  // `bytes` comes back empty, its storage exchanged for a spare one. At most one piece waits
  // for the worker; a second waits here. Calls come from one thread, in file order. A failed
  // write abandons the digests and returns false.
  bool Write(HANDLE file, std::string& bytes);
  // The file received bytes that did not pass through Write (another writer, a restart): the
  // digests no longer describe it. Any thread may call this.
  void Abandon();
  // Waits for the worker, ends it and completes both digests. False when abandoned or when a
  // digest failed.
  bool Finish();

  // Finish returned true: every byte of the file went through Write and both digests are done.
  bool complete() const { return complete_; }
  // When complete.
  const std::wstring& md5() const { return md5_; }
  // When complete and asked for at Start; empty otherwise.
  const std::wstring& sha256() const { return sha256_; }
  const SealKey& key() const { return key_; }
  // One seal per kSealSegmentBytes of the file (at least one: an empty file has one too), when
  // sealed(); none otherwise.
  const std::vector<SealTag>& tags() const { return tags_; }
  // Every byte went through the seal. False for a program that its sole writer began in an
  // empty file (see the top of this file).
  bool sealed() const { return sealing_; }
  uint64_t bytes() const { return bytes_; }
  // Once every byte is written, before `file` is closed: true when `file` is still the very
  // handle the first write went through, never closed in between (a handle value alone may
  // have been closed and given to another open of the same file). The first write leaves a mark
  // only that open handle can take away: a byte-range lock far beyond any file's end.
  bool ConfirmWriter(HANDLE file);
  // When complete: every byte of the file went through Write on `file`, which found the file
  // empty at its first write and was confirmed (ConfirmWriter) after the last: no primed copy,
  // no other handle, no reopening. `writerIdentity` is that file's identity.
  bool WroteEveryByteThrough(HANDLE file) const;
  const BY_HANDLE_FILE_INFORMATION& writerIdentity() const { return writerIdentity_; }

 private:
  struct Md5State;
  static unsigned __stdcall WorkerProc(void* self);
  void RunWorker();
  // Queues `piece` for the MD5 (waiting while another piece waits) and hands back a spare.
  void QueueForMd5(std::string& piece);
  // Returns when the worker has digested everything queued.
  void WaitForMd5();
  void StopWorker();
  bool Seal(const unsigned char* data, size_t size);
  // Notes the handle of a write; one that is not the handle every earlier byte went through ends
  // the claim that a single open wrote the whole file.
  void NoteWriter(HANDLE file);
  // At the first bytes: whether they are sealed (see the top of this file).
  void DecideSealing(const std::string& first);
  // The next bytes of the file: sealed when sealing, counted in any case.
  bool Take(const unsigned char* data, size_t size);

  std::unique_ptr<Md5State> md5State_;
  ContentSeal seal_;
  SealKey key_;
  std::vector<SealTag> tags_;
  uint64_t bytes_ = 0;
  std::wstring md5_;
  // Fed by the worker beside the MD5; null unless asked for.
  std::unique_ptr<DigestStream> sha256State_;
  std::wstring sha256_;
  // The one handle every written byte went through, when there was one and it began on an empty
  // file; null after a prime, a second handle or a first write into a non-empty file.
  HANDLE writer_ = nullptr;
  BY_HANDLE_FILE_INFORMATION writerIdentity_{};
  bool writerKnown_ = false;
  bool soleWriter_ = true;
  bool writerConfirmed_ = false;
  bool sealDecided_ = false;
  bool sealing_ = true;
  UniqueHandle worker_;
  // The queue between the writing thread and the worker, under lock_.
  SRWLOCK lock_ = SRWLOCK_INIT;
  CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
  std::deque<std::string> pending_;
  std::vector<std::string> spare_;
  bool busy_ = false;
  bool stopping_ = false;
  bool md5Ok_ = true;
  bool started_ = false;
  bool finished_ = false;
  bool complete_ = false;
  std::atomic<bool> abandoned_{false};
};
