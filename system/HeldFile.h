// A file the elevated installer is about to use (a setup to run, an archive to unpack): opened
// for reading with read sharing only, so that no other process can write, delete or rename it
// while it is held. Its bytes are checked through the held handle, so the check and the use see
// the same file.
#pragma once
#include <windows.h>

#include <map>
#include <memory>
#include <string>

#include "common/UniqueHandle.h"

class ArrivalDigest;

class HeldFile {
 public:
  // Opens and holds `path`. False, with error() set, when the file cannot be opened, or when
  // another handle may still write or delete it (the open then fails with a sharing violation).
  bool Hold(const std::wstring& path);
  // Holds `path` through `written`, the handle the download wrote it with (write access, read
  // sharing only), never leaving the file without a hold that keeps writers out. A program
  // image goes on being held by a reader and an image section of it, which keep writers out as
  // well and still let the setup start; any other file (read by other programs, which the
  // writer's access would keep out too) is held as Hold does, right after the writer goes.
  // Without `written` it is Hold.
  bool Adopt(UniqueHandle written, const std::wstring& path);
  // The MD5 of the held bytes against `expected` (lower-case hexadecimal, compared exactly).
  // `digest` receives what was computed (empty when reading failed). A match marks the file
  // verified.
  bool Md5Matches(const std::wstring& expected, bool pumpMessages, std::wstring& digest);
  // Both digests of the held bytes in one reading, each against its expected text when that is
  // not empty (at least one must be given). `md5`/`sha256` receive what was computed (empty when
  // not asked for or when reading failed). A match of every given digest marks the file verified.
  bool DigestsMatch(const std::wstring& expectedMd5, const std::wstring& expectedSha256, bool pumpMessages,
                    std::wstring& md5, std::wstring& sha256);
  // True when the held file holds exactly the bytes `arrival` saw written (its seal, under its
  // key, and its length) and `expected` is their MD5: the bytes checked while they arrived are
  // the bytes held. Reads the whole file, but at a fraction of an MD5's cost. A match marks the
  // file verified. `changed` tells a file that differs from what was written (someone else
  // wrote it, or it was replaced) from one whose download had the wrong MD5. A file held since
  // it was written (HeldSinceWritten) is not read again; one whose bytes were not sealed
  // (ArrivalDigest::sealed) and that is not held so is digested again in full.
  bool ArrivedBytesMatch(const ArrivalDigest& arrival, const std::wstring& expected, bool pumpMessages,
                         bool& changed, const std::wstring& expectedSha256 = {});
  // True when this hold took over from the handle that wrote every byte `arrival` saw, without
  // a moment between them: that handle found the file empty, shared it for reading only, so no
  // other handle could write it, was confirmed as never closed (ArrivalDigest::ConfirmWriter)
  // and stayed open until the hold's reader and image section of the same file kept writers
  // out in its place (Adopt of a program). The held file then has
  // exactly those bytes, and reading it again would prove nothing new. False after Hold, after
  // an Adopt that had to close the writer first, and for a resumed or abandoned download.
  bool HeldSinceWritten(const ArrivalDigest& arrival) const;
  // True when `path` still names the held file (not a replacement in a renamed folder).
  bool NamedBy(const std::wstring& path) const;
  void Release();

  bool held() const { return handle_.valid(); }
  bool verified() const { return verified_; }
  // The last ArrivedBytesMatch took the file as held since it was written, without reading it.
  bool matchedUnread() const { return matchedUnread_; }
  // The last ArrivedBytesMatch had no seals to go by and digested the held bytes again.
  bool digestedAgain() const { return digestedAgain_; }
  const std::wstring& path() const { return path_; }
  const std::wstring& error() const { return error_; }

 private:
  UniqueHandle handle_;
  UniqueHandle image_;  // the image section of a held program, when it has one
  std::wstring path_;
  std::wstring error_;
  // The writer Adopt took over from without a gap (a value, never used as a handle: the writer
  // is closed), and that writer's file.
  HANDLE adoptedWriter_ = nullptr;
  BY_HANDLE_FILE_INFORMATION adoptedIdentity_{};
  bool verified_ = false;
  bool matchedUnread_ = false;
  bool digestedAgain_ = false;
};

// Holds handed from the step that checked a file to the step that uses it, by path (case does
// not matter, as in the file system).
class HeldFileShelf {
 public:
  void Put(std::shared_ptr<HeldFile> file);
  // The hold for `path`, removed from the shelf; null when none.
  std::shared_ptr<HeldFile> Take(const std::wstring& path);
  // Releases the hold for `path`, if any (before the file is written afresh or deleted).
  void Drop(const std::wstring& path) { Take(path); }
  void Clear() { files_.clear(); }

 private:
  std::map<std::wstring, std::shared_ptr<HeldFile>> files_;
};
