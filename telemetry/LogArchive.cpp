/*
 * Writes a zip archive through minizip, using its Windows wide-path file functions. PackFiles
 * opens the archive and then, for each file, opens an entry, copies the file into it in 1 KiB
 * pieces and closes it. EntryName supplies each entry's name and DosTimeOf its timestamp.
 * ZipCloser closes the archive on an early return.
 */
#include "telemetry/LogArchive.h"

#include <windows.h>

#include <memory>

#include "common/TextConvert.h"
#include "common/UniqueHandle.h"
// zip.h first: iowin32.h relies on what it defines.
#include "minizip/zip.h"
#include "minizip/iowin32.h"

namespace {

constexpr DWORD kCopyPiece = 1024;

// Example: "C:\a\b.log" gives "b.log". Two files with the same leaf name give two entries with the
// same name.
std::string EntryName(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return WideToUtf8(slash == std::wstring::npos ? path : path.substr(slash + 1));
}

// The DOS date and time of the file's last write, in local time; 0 when it cannot be read.
uLong DosTimeOf(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  FILETIME local;
  WORD date = 0, time = 0;
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
      !::FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) || !::FileTimeToDosDateTime(&local, &date, &time))
    return 0;
  // A DOS timestamp packs the date in the high word and the time in the low word.
  return (static_cast<uLong>(date) << 16) | time;
}

struct ZipCloser {
  void operator()(void* zip) const { zipClose(zip, nullptr); }
};

}  // namespace

bool PackFiles(const std::wstring& zipPath, const std::vector<std::wstring>& files) {
  zlib_filefunc64_def io;
  fill_win32_filefunc64W(&io);
  // APPEND_STATUS_CREATE starts a new archive at the path.
  std::unique_ptr<void, ZipCloser> zip(zipOpen2_64(zipPath.c_str(), APPEND_STATUS_CREATE, nullptr, &io));
  if (!zip) return false;
  bool ok = true;
  for (const std::wstring& path : files) {
    zip_fileinfo info = {};
    info.dosDate = DosTimeOf(path);
    const std::string name = EntryName(path);
    // -MAX_WBITS asks for raw deflate data, as zip entries hold it. Flag bit 11 marks the name as
    // UTF-8, which matches EntryName.
    if (zipOpenNewFileInZip4_64(zip.get(), name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                0, 1 << 11 /* UTF-8 name */, 0) != ZIP_OK) {
      ok = false;
      // The file is skipped, and the whole result becomes false.
      continue;
    }
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    // A file that cannot be opened leaves its entry empty, but the entry is still closed below.
    if (file) {
      char piece[kCopyPiece];
      DWORD read = 0;
      // ReadFile succeeds with 0 bytes at end of file, which ends the loop. A failed read also
      // ends it.
      while (::ReadFile(file.get(), piece, kCopyPiece, &read, nullptr) && read > 0) {
        if (zipWriteInFileInZip(zip.get(), piece, read) != ZIP_OK) {
          ok = false;
          break;
        }
      }
    }
    // Every entry that was opened is closed, even after a failed write.
    if (zipCloseFileInZip(zip.get()) != ZIP_OK) ok = false;
  }
  // release() hands the handle to this close, so ZipCloser does not close it a second time. Both
  // the close result and the entry results decide the return value.
  return zipClose(zip.release(), nullptr) == ZIP_OK && ok;
}
