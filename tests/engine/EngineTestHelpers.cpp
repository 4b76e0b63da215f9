/*
 * Builds zip files for the engine tests with minizip's writer, using its Win32 wide-character file
 * functions so paths keep their Unicode names, and inspects or damages files afterwards. WriteZip
 * writes each item with the UTF-8 name flag and, per item, deflate or store, traditional
 * encryption and a fixed date. WriteBzip2Zip writes one stored raw entry and then patches the
 * method fields in the finished bytes. FlipByteOf changes a single byte of the first match of a
 * marker. TreeOf walks a folder recursively and sorts the result so that tests can compare
 * listings directly.
 */
#include "EngineTestHelpers.h"

#include <windows.h>

#include <algorithm>

#include "common/InstallLog.h"
#include "minizip/zip.h"
#include "minizip/iowin32.h"
#include "support/TestSupport.h"

namespace engine_test {

// Every item is attempted even after one fails; ok remembers any failure, and zipClose still runs
// so the central directory is written and the file is left complete.
bool WriteZip(const std::wstring& path, const std::vector<ZipItem>& items) {
  zlib_filefunc64_def io;
  fill_win32_filefunc64W(&io);
  // APPEND_STATUS_CREATE starts a new file, so tests can write the same archive name again, as the
  // encryption test does in its loop.
  zipFile zip = zipOpen2_64(path.c_str(), APPEND_STATUS_CREATE, nullptr, &io);
  if (!zip) return false;
  bool ok = true;
  for (const ZipItem& item : items) {
    zip_fileinfo info = {};
    info.external_fa = item.attributes;
    // Without a year every date field stays zero. tm_mon counts from 0, so 4 is May and the entry
    // reads <year>-05-17 10:20:30.
    if (item.year != 0) {
      info.tmz_date.tm_year = static_cast<uInt>(item.year);
      info.tmz_date.tm_mon = 4;
      info.tmz_date.tm_mday = 17;
      info.tmz_date.tm_hour = 10;
      info.tmz_date.tm_min = 20;
      info.tmz_date.tm_sec = 30;
    }
    // The CRC is computed before opening the entry because traditional encryption needs it for its
    // header check, and the open call takes it as an argument.
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(item.data.data()), static_cast<uInt>(item.data.size()));
    const char* password = item.password.empty() ? nullptr : item.password.c_str();
    // A method of 0 stores the data; -MAX_WBITS asks for raw deflate, the form zip entries hold;
    // bit 11 of the general-purpose flags marks the name as UTF-8.
    int rc = zipOpenNewFileInZip4_64(zip, item.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                     item.deflate ? Z_DEFLATED : 0, item.deflate ? Z_DEFAULT_COMPRESSION : 0, 0,
                                     -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, password, crc, 0,
                                     1 << 11 /* UTF-8 names */, 0);
    // Empty data, as in folder entries such as "P/", is not written at all: the entry is only
    // opened and closed.
    if (rc == ZIP_OK && !item.data.empty()) {
      rc = zipWriteInFileInZip(zip, item.data.data(), static_cast<unsigned>(item.data.size()));
    }
    if (rc == ZIP_OK) rc = zipCloseFileInZip(zip);
    ok = ok && rc == ZIP_OK;
  }
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

bool WriteBzip2Zip(const std::wstring& path, const char* name) {
  static const char kPacked[] =
      "\x42\x5a\x68\x39\x31\x41\x59\x26\x53\x59\x0a\x12\x4d\x2b\x00\x00\x01\x96\x00\x00\x02\x02\x03"
      "\x09\x10\x20\x00\x31\x0c\x01\x06\x99\xa0\x04\x9c\x51\x77\x24\x53\x85\x09\x00\xa1\x24\xd2\xb0";
  const std::string plain = "MZ-SEVEN";  // what kPacked holds
  zlib_filefunc64_def io;
  fill_win32_filefunc64W(&io);
  zipFile zip = zipOpen2_64(path.c_str(), APPEND_STATUS_CREATE, nullptr, &io);
  if (!zip) return false;
  zip_fileinfo info = {};
  const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(plain.data()), static_cast<uInt>(plain.size()));
  // The writer knows no bzip2: the packed bytes go in raw as a stored entry, and the method
  // fields of both headers are set to bzip2 (12) afterwards.
  int rc = zipOpenNewFileInZip2_64(zip, name, &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 1 /* raw */, 0);
  // sizeof counts the literal's terminating zero, which is not part of the packed data, hence the
  // minus one.
  if (rc == ZIP_OK) rc = zipWriteInFileInZip(zip, kPacked, sizeof(kPacked) - 1);
  // The raw close takes the size and CRC of the plain text, so both headers describe the unpacked
  // content while the stored bytes stay packed.
  if (rc == ZIP_OK) rc = zipCloseFileInZipRaw64(zip, plain.size(), crc);
  if (zipClose(zip, nullptr) != ZIP_OK || rc != ZIP_OK) return false;
  std::string bytes = testing_support::ReadFileBytes(path);
  // The local header must open the file at offset 0, and the central record is located by its
  // signature.
  const size_t local = bytes.find(std::string("PK\x03\x04", 4)), central = bytes.find(std::string("PK\x01\x02", 4));
  if (local != 0 || central == std::string::npos) return false;
  // The method field lies at offset 8 of the local header and at offset 10 of the central record.
  // Writing only its low byte is enough, because the field is two bytes little-endian and its high
  // byte is already zero from the stored method.
  bytes[local + 8] = 12;
  bytes[central + 10] = 12;
  return testing_support::WriteFileBytes(path, bytes);
}

bool FlipByteOf(const std::wstring& path, const std::string& marker) {
  std::string bytes = testing_support::ReadFileBytes(path);
  size_t at = bytes.find(marker);
  if (at == std::string::npos) return false;
  // XOR 0x20 flips one bit of the byte, so the data differs while its length and every header stay
  // as they were.
  bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
  return testing_support::WriteFileBytes(path, bytes);
}

namespace {
// An empty relative path means the root itself. Folders are listed with a trailing backslash
// before their own content is added. A folder that cannot be opened adds nothing, so a missing
// root yields an empty list.
void Walk(const std::wstring& root, const std::wstring& relative, std::vector<std::wstring>& out) {
  WIN32_FIND_DATAW data;
  std::wstring folder = relative.empty() ? root : root + L"\\" + relative;
  HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    std::wstring child = relative.empty() ? name : relative + L"\\" + name;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      out.push_back(child + L"\\");
      Walk(root, child, out);
    } else {
      out.push_back(child);
    }
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
}
}  // namespace

std::vector<std::wstring> TreeOf(const std::wstring& folder) {
  std::vector<std::wstring> out;
  Walk(folder, L"", out);
  // FindFirstFileW promises no order, so the list is sorted; a folder "a\" sorts before "a\b.txt"
  // because it is a prefix of it.
  std::sort(out.begin(), out.end());
  return out;
}


}  // namespace engine_test
