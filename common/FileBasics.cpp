/*
 * Tests whether a path names an existing file or folder from its attributes, and writes a whole
 * buffer to an open handle in as many calls as it takes.
 */
#include "common/FileBasics.h"

#include <algorithm>

bool FileExists(const std::wstring& path) {
  if (path.empty()) return false;
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(const std::wstring& path) {
  if (path.empty()) return false;
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool WriteAll(HANDLE file, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    DWORD written = 0;
    DWORD piece = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
    // A write that reports zero bytes ends the loop with false, so it cannot spin forever.
    if (!::WriteFile(file, bytes + done, piece, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return true;
}
