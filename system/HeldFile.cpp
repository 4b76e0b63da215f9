/*
 * Keeps a downloaded file open so that it cannot be changed, and checks that its bytes are the
 * ones that arrived. Hold opens the file with read sharing only. Adopt turns a writer's handle
 * into a hold that uses an image section, and records the writer so that HeldSinceWritten can show
 * the bytes were never released. ArrivedBytesMatch compares against an ArrivalDigest in one of
 * three ways: it trusts an unbroken hold, digests the whole file again, or re-seals each segment
 * on two threads. The verified and matched flags stay set until the next check or Release.
 * HeldFileShelf stores held files by lower-case path until someone takes them.
 */
#include "system/HeldFile.h"

#include <process.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "common/TextConvert.h"
#include "system/ArrivalDigest.h"
#include "system/ContentSeal.h"
#include "system/FileMd5.h"

namespace {

// Fills the volume serial number and file index, which identify the file itself no matter what
// path it was opened by.
bool FileIdentity(HANDLE file, BY_HANDLE_FILE_INFORMATION& info) {
  return ::GetFileInformationByHandle(file, &info) != FALSE;
}

// Two handles are the same file only when the volume and both halves of the index are equal; the
// path plays no part.
bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

enum class SegmentResult { Same, Different, Unreadable };

// Seals the segments first, first + step, ... of a held file with positioned reads (the file's
// own position is not shared between threads) and compares each with the arrival's.
struct SegmentCheck {
  // The handle is shared by both threads. Each check reads only the segments first, first + step,
  // first + 2 × step, and so on, and writes only its own result field.
  HANDLE file;
  const ArrivalDigest* arrival;
  uint64_t first;
  uint64_t step;
  bool pumpMessages;
  SegmentResult result = SegmentResult::Same;
};

void CheckSegments(SegmentCheck& check) {
  const ArrivalDigest& arrival = *check.arrival;
  // The number of sealed segments comes from the arrival's tags; the file's own length is checked
  // by the caller.
  const uint64_t count = arrival.tags().size();
  std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[FileDigest::kBlockSize]);
  if (!block) {
    check.result = SegmentResult::Unreadable;
    return;
  }
  ContentSeal seal;
  for (uint64_t index = check.first; index < count; index += check.step) {
    // With segment size S and arrival size 2S, segment 2 starts at 2S and ends at min(3S, 2S). The
    // while loop below is skipped, so an empty segment is sealed.
    uint64_t offset = index * kSealSegmentBytes;
    const uint64_t end = std::min(offset + kSealSegmentBytes, arrival.bytes());
    // Each segment has its own key, derived from the arrival's key and the segment index.
    if (!seal.Begin(SegmentSealKey(arrival.key(), index))) {
      check.result = SegmentResult::Unreadable;
      return;
    }
    while (offset < end) {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      const DWORD want = static_cast<DWORD>(std::min<uint64_t>(FileDigest::kBlockSize, end - offset));
      DWORD read = 0;
      // A read that returns 0 bytes before `end` means the file is shorter than the arrival, and
      // counts as unreadable.
      if (!::ReadFile(check.file, block.get(), want, &read, &at) || read == 0 || !seal.Add(block.get(), read)) {
        check.result = SegmentResult::Unreadable;
        return;
      }
      offset += read;
      if (check.pumpMessages) PumpPendingMessages();
    }
    SealTag tag;
    if (!seal.Finish(tag)) {
      check.result = SegmentResult::Unreadable;
      return;
    }
    // The check stops at the first segment that differs; the other thread keeps going through its
    // own segments.
    if (!SameSealTag(tag, arrival.tags()[static_cast<size_t>(index)])) {
      check.result = SegmentResult::Different;
      return;
    }
  }
}

// Thread entry for _beginthreadex; the result is left in the SegmentCheck and not in the exit
// code.
unsigned __stdcall SegmentCheckThread(void* check) {
  CheckSegments(*static_cast<SegmentCheck*>(check));
  return 0;
}

}  // namespace

bool HeldFile::Hold(const std::wstring& path) {
  Release();
  error_.clear();
  // Read sharing only: every later open for writing or deleting fails, and so does this one
  // while another process still has the file open that way.
  handle_.reset(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  // A sharing violation gets its own message, since it means another process still has write or
  // delete access.
  if (!handle_) {
    DWORD code = ::GetLastError();
    error_ = code == ERROR_SHARING_VIOLATION ? L"the file is open for writing or deleting elsewhere"
                                             : FormatWide(L"the file cannot be opened (%lu)", code);
    return false;
  }
  path_ = path;
  return true;
}

bool HeldFile::Adopt(UniqueHandle written, const std::wstring& path) {
  Release();
  error_.clear();
  // Without a writer handle, adopting is the same as a plain Hold.
  if (!written) return Hold(path);
  // Beside the writer, a reader must share writing; it is the image section that keeps writers
  // out once the writer has gone (the system refuses to write a file mapped as a program).
  UniqueHandle reader(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_EXECUTE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  // The reader is kept only if it opened the very file the writer holds, checked by identity
  // rather than by name.
  if (reader && FileIdentity(reader.get(), a) && FileIdentity(written.get(), b) && SameFile(a, b)) {
    // A SEC_IMAGE mapping succeeds only for a valid program image, so any other file falls through
    // to Hold.
    UniqueHandle image(::CreateFileMappingW(reader.get(), nullptr, PAGE_READONLY | SEC_IMAGE, 0, 0, nullptr));
    if (image) {
      // Only the handle's value is kept; the writer is closed on the next line. HeldSinceWritten
      // uses that value when it asks the arrival about the writer.
      adoptedWriter_ = written.get();
      adoptedIdentity_ = b;
      written.reset();
      handle_ = std::move(reader);
      image_ = std::move(image);
      path_ = path;
      return true;
    }
  }
  reader.reset();
  written.reset();
  // Both handles are closed first, because Hold allows read sharing only and would fail while the
  // writer is still open.
  return Hold(path);
}

bool HeldFile::Md5Matches(const std::wstring& expected, bool pumpMessages, std::wstring& digest) {
  std::wstring unused;
  return DigestsMatch(expected, std::wstring(), pumpMessages, digest, unused);
}

bool HeldFile::DigestsMatch(const std::wstring& expectedMd5, const std::wstring& expectedSha256, bool pumpMessages,
                            std::wstring& md5, std::wstring& sha256) {
  md5.clear();
  sha256.clear();
  verified_ = false;
  // Fails before reading anything when nothing is held or no digest is expected; verified_ is then
  // already false.
  if (!held() || (expectedMd5.empty() && expectedSha256.empty())) return false;
  if (expectedSha256.empty()) {
    FileMd5 digest;
    // With only an MD5 expected, FileMd5 reads the held handle and its error message is copied.
    if (!digest.HashOpenFile(handle_.get(), path_, pumpMessages)) {
      error_ = digest.error();
      return false;
    }
    md5 = digest.digest();
  } else {
    // Both from one pass over the file.
    std::unique_ptr<DigestStream> md5Stream;
    if (!expectedMd5.empty()) md5Stream = std::make_unique<DigestStream>(DigestAlgorithm::Md5);
    DigestStream sha256Stream(DigestAlgorithm::Sha256);
    const BlockReadResult read =
        ReadFileBlocks(handle_.get(), pumpMessages, [&md5Stream, &sha256Stream](const unsigned char* data, size_t size) {
          return sha256Stream.Add(data, size) && (!md5Stream || md5Stream->Add(data, size));
        });
    if (read == BlockReadResult::Done) {
      if (md5Stream) md5 = md5Stream->Finish();
      sha256 = sha256Stream.Finish();
    }
    // A read that did not finish leaves both outputs empty, so callers cannot take part of a file
    // for its digest.
    if (read != BlockReadResult::Done || sha256.empty() || (md5Stream && md5.empty())) {
      md5.clear();
      sha256.clear();
      // Cut to 48 characters, the same limit FileMd5 applies to its messages.
      error_ = FormatWide(L"Can not read the file [ %s ] !", path_.c_str()).substr(0, 48);
      return false;
    }
  }
  // The manifest's SHA-256 may be written in either case; the MD5 is compared exactly.
  verified_ = (expectedMd5.empty() || md5 == expectedMd5) &&
              (expectedSha256.empty() || sha256 == ToLowerWide(expectedSha256));
  return verified_;
}

bool HeldFile::HeldSinceWritten(const ArrivalDigest& arrival) const {
  // Trusted without reading only when the hold came from Adopt with an image section, and the
  // arrival confirms that every byte went through that same writer.
  if (!held() || !image_ || adoptedWriter_ == nullptr || !arrival.WroteEveryByteThrough(adoptedWriter_)) return false;
  BY_HANDLE_FILE_INFORMATION now{};
  LARGE_INTEGER size{};
  // The file must still be the file that was adopted and the file the arrival's writer wrote, and
  // its size must equal the arrival's byte count.
  return FileIdentity(handle_.get(), now) && SameFile(now, adoptedIdentity_) &&
         SameFile(now, arrival.writerIdentity()) && ::GetFileSizeEx(handle_.get(), &size) &&
         static_cast<uint64_t>(size.QuadPart) == arrival.bytes();
}

bool HeldFile::ArrivedBytesMatch(const ArrivalDigest& arrival, const std::wstring& expected, bool pumpMessages,
                                 bool& changed, const std::wstring& expectedSha256) {
  // Every output and flag is reset first, so an early return leaves no result from a previous
  // call.
  changed = false;
  verified_ = false;
  matchedUnread_ = false;
  digestedAgain_ = false;
  if (!held() || !arrival.complete()) return false;
  // A download whose own bytes had another digest is refused without reading the file again.
  if (!expected.empty() && arrival.md5() != expected) return false;
  if (expected.empty() && expectedSha256.empty()) return false;
  if (!expectedSha256.empty() && (arrival.sha256().empty() || arrival.sha256() != ToLowerWide(expectedSha256)))
    return false;
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle_.get(), &size)) {
    error_ = FormatWide(L"Can not read the file [ %s ] !", path_.c_str());
    return false;
  }
  // One more than the whole number of segments. 2.5 S gives 3 segments, and exactly 2 S also gives
  // 3, with an empty last segment; a sealed arrival must have that many tags.
  const uint64_t segments = arrival.bytes() / kSealSegmentBytes + 1;
  if (static_cast<uint64_t>(size.QuadPart) != arrival.bytes() ||
      (arrival.sealed() && arrival.tags().size() != segments)) {
    // A size that differs, or a tag count that does not fit the size, means the file was changed;
    // nothing is read.
    changed = true;
    return false;
  }
  if (HeldSinceWritten(arrival)) {
    matchedUnread_ = true;
    verified_ = true;
    return true;
  }
  if (!arrival.sealed()) {
    // Nothing to recognise the bytes by: they are digested again. The digests on arrival were
    // the manifest's, so held bytes with others are not what was written.
    std::wstring md5, sha256;
    digestedAgain_ = true;
    if (DigestsMatch(expected, expectedSha256, pumpMessages, md5, sha256)) return true;
    // `changed` is set only when digests were computed and differed; a read failure leaves both
    // empty and changed false.
    changed = !md5.empty() || !sha256.empty();
    return false;
  }
  // Two threads seal alternate segments; this one also pumps the window's messages.
  SegmentCheck odd{handle_.get(), &arrival, 1, 2, false};
  UniqueHandle helper;
  // With a single segment only the calling thread checks. If the thread cannot be started, the
  // handle stays empty and the step below becomes 1, so this thread checks every segment.
  if (segments > 1)
    helper.reset(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, SegmentCheckThread, &odd, 0, nullptr)));
  SegmentCheck even{handle_.get(), &arrival, 0, helper ? 2u : 1u, pumpMessages};
  CheckSegments(even);
  // The wait must come before `odd` and `arrival` go out of use, because the helper thread reads
  // both.
  if (helper) ::WaitForSingleObject(helper.get(), INFINITE);
  // Unreadable wins over different: a read error is reported even when a segment also differed.
  if (even.result == SegmentResult::Unreadable || (helper && odd.result == SegmentResult::Unreadable)) {
    error_ = FormatWide(L"Can not read the file [ %s ] !", path_.c_str());
    return false;
  }
  // The helper's result counts only when the helper ran; without it, `odd` still holds its initial
  // Same.
  changed = even.result == SegmentResult::Different || (helper && odd.result == SegmentResult::Different);
  verified_ = !changed;
  return verified_;
}

bool HeldFile::NamedBy(const std::wstring& path) const {
  if (!held()) return false;
  // An open that asks for no data access is not stopped by the hold's sharing.
  UniqueHandle named(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  if (!named || !FileIdentity(handle_.get(), a) || !FileIdentity(named.get(), b)) return false;
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

void HeldFile::Release() {
  // The image section is closed before the handle it was made from, and every flag goes back to
  // its unheld state.
  image_.reset();
  handle_.reset();
  path_.clear();
  adoptedWriter_ = nullptr;
  adoptedIdentity_ = {};
  verified_ = false;
  matchedUnread_ = false;
  digestedAgain_ = false;
}

void HeldFileShelf::Put(std::shared_ptr<HeldFile> file) {
  if (!file || !file->held()) return;
  // Paths differing only in letter case share one slot; putting a second file there replaces the
  // first. Files that hold nothing are not stored.
  files_[ToLowerWide(file->path())] = std::move(file);
}

std::shared_ptr<HeldFile> HeldFileShelf::Take(const std::wstring& path) {
  auto it = files_.find(ToLowerWide(path));
  if (it == files_.end()) return nullptr;
  // Taking removes the entry, so a stored file is handed out only once.
  std::shared_ptr<HeldFile> file = std::move(it->second);
  files_.erase(it);
  return file;
}
