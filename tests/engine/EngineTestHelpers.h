// Helpers for the engine tests: zip archives built with minizip's writer and damaged on purpose,
// folder listings, and reading back the log a test has written.
#pragma once
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace engine_test {

struct ZipItem {
  std::string name;  // stored bytes (UTF-8); a folder entry ends with '/'
  std::string data;
  bool deflate = true;
  std::string password;  // set: the entry is encrypted (traditional zip encryption)
  unsigned long attributes = 0;  // Windows attributes as a DOS-made archive stores them
  int year = 0;                  // set: the entry is dated <year>-05-17 10:20:30
};

// Writes the archive; names are flagged as UTF-8. False when minizip refuses anything.
bool WriteZip(const std::wstring& path, const std::vector<ZipItem>& items);

// Writes an archive of one file `name` holding "MZ-SEVEN", packed with bzip2: a method the zip
// reader does not decode and the 7-Zip library does.
bool WriteBzip2Zip(const std::wstring& path, const char* name);

// Flips one byte of the first occurrence of `marker` in the file (a stored entry's data, so the
// archive stays readable and only that entry's checksum fails).
bool FlipByteOf(const std::wstring& path, const std::string& marker);

// A folder's content as sorted relative paths ("a\\b.txt", folders as "a\\"), recursively.
std::vector<std::wstring> TreeOf(const std::wstring& folder);

using testing_support::LogCapture;

}  // namespace engine_test
