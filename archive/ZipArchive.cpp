#include "archive/ZipArchive.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "archive/ArchiveEntryPath.h"
#include "common/InstallLog.h"
#include "common/TextConvert.h"
#include "common/UniqueHandle.h"
#include "minizip/unzip.h"
#include "system/FileHelpers.h"
// after unzip.h, which brings the declarations it builds on
#include "minizip/iowin32.h"

namespace {

constexpr int kFailed = -1;
// Large pieces: each write is a system call (and under Wine more than one), and a product
// archive is mostly bytes in large files.
constexpr unsigned kCopyPiece = 256 * 1024;

// The archive is read through a read-ahead buffer: minizip asks for a few bytes at a time while
// it walks the central directory and each entry's local header, and every request would
// otherwise be a system call (under Wine, tens of microseconds each).
constexpr unsigned kReadAhead = 256 * 1024;

struct BufferedStream {
  zlib_filefunc64_def* io;  // the file functions underneath
  voidpf file;
  std::vector<unsigned char> buffer;
  ZPOS64_T bufferStart = 0;  // archive offset of buffer[0]
  size_t bufferLength = 0;
  ZPOS64_T position = 0;     // where the next read starts
};

voidpf ZCALLBACK BufferedOpen(voidpf opaque, const void* name, int mode) {
  auto* io = static_cast<zlib_filefunc64_def*>(opaque);
  voidpf file = io->zopen64_file(io->opaque, name, mode);
  if (!file) return nullptr;
  auto* stream = new (std::nothrow) BufferedStream{io, file};
  if (stream) stream->buffer.resize(kReadAhead);
  if (!stream) io->zclose_file(io->opaque, file);
  return stream;
}

uLong ZCALLBACK BufferedRead(voidpf, voidpf handle, void* out, uLong size) {
  auto* stream = static_cast<BufferedStream*>(handle);
  auto* target = static_cast<unsigned char*>(out);
  uLong done = 0;
  while (done < size) {
    if (stream->position >= stream->bufferStart && stream->position < stream->bufferStart + stream->bufferLength) {
      const size_t offset = static_cast<size_t>(stream->position - stream->bufferStart);
      const size_t piece = std::min<size_t>(size - done, stream->bufferLength - offset);
      std::memcpy(target + done, stream->buffer.data() + offset, piece);
      done += static_cast<uLong>(piece);
      stream->position += piece;
      continue;
    }
    zlib_filefunc64_def* io = stream->io;
    stream->bufferLength = 0;
    if (io->zseek64_file(io->opaque, stream->file, stream->position, ZLIB_FILEFUNC_SEEK_SET) != 0) break;
    stream->bufferStart = stream->position;
    stream->bufferLength =
        io->zread_file(io->opaque, stream->file, stream->buffer.data(), static_cast<uLong>(stream->buffer.size()));
    if (stream->bufferLength == 0) break;
  }
  return done;
}

uLong ZCALLBACK BufferedWrite(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK BufferedTell(voidpf, voidpf handle) { return static_cast<BufferedStream*>(handle)->position; }

long ZCALLBACK BufferedSeek(voidpf, voidpf handle, ZPOS64_T offset, int origin) {
  auto* stream = static_cast<BufferedStream*>(handle);
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: stream->position = offset; return 0;
    case ZLIB_FILEFUNC_SEEK_CUR: stream->position += offset; return 0;
    case ZLIB_FILEFUNC_SEEK_END: {
      zlib_filefunc64_def* io = stream->io;
      long result = io->zseek64_file(io->opaque, stream->file, offset, origin);
      if (result == 0) stream->position = io->ztell64_file(io->opaque, stream->file);
      return result;
    }
  }
  return -1;
}

int ZCALLBACK BufferedClose(voidpf, voidpf handle) {
  auto* stream = static_cast<BufferedStream*>(handle);
  int result = stream->io->zclose_file(stream->io->opaque, stream->file);
  delete stream;
  return result;
}

int ZCALLBACK BufferedError(voidpf, voidpf handle) {
  auto* stream = static_cast<BufferedStream*>(handle);
  return stream->io->zerror_file(stream->io->opaque, stream->file);
}

class ZipReader {
 public:
  explicit ZipReader(unzFile file) : file_(file) {}
  ~ZipReader() {
    if (file_) unzClose(file_);
  }
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;
  unzFile get() const { return file_; }

 private:
  unzFile file_;
};

struct UnzipJob {
  unzFile zip;
  const std::wstring& outputFolder;
  std::vector<std::wstring>* list;
  const std::wstring& filter;
  const std::wstring& newTopName;
  std::vector<char> buffer = std::vector<char>(kCopyPiece);
  std::wstring lastFolder;  // the folder the previous file went to, known to exist
};

// The whole stored name: sized from the entry's header rather than a fixed buffer, so long
// names are never cut into a different path.
int ReadEntryName(unzFile zip, unz_file_info64& info, std::wstring& name) {
  int rc = unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0);
  if (rc != UNZ_OK) return rc;
  std::string raw(info.size_filename + 1, '\0');
  rc = unzGetCurrentFileInfo64(zip, &info, raw.data(), static_cast<uLong>(raw.size()), nullptr, 0, nullptr, 0);
  if (rc != UNZ_OK) return rc;
  raw.resize(info.size_filename);
  name = ToBackslashes(Utf8ToWide(raw));
  // A NUL inside the stored name would silently shorten the path given to the file system.
  if (name.find(L'\0') != std::wstring::npos) name.clear();
  return UNZ_OK;
}

void AddTopLevel(std::vector<std::wstring>& list, const std::wstring& name) {
  size_t slash = name.find(L'\\');
  std::wstring top = slash == std::wstring::npos ? name : name.substr(0, slash + 1);
  if (std::find(list.begin(), list.end(), top) == list.end()) list.push_back(top);
}

bool CreateFolderLogged(const std::wstring& folder) {
  if (CreateFolderTree(folder)) return true;
  LogError(L"isFolder false, N_CreateFolder %s failed, LastError: %d ", folder.c_str(),
           static_cast<int>(::GetLastError()));
  return false;
}

HANDLE CreateTargetFile(const std::wstring& target) {
  HANDLE file = ::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
    // A read-only copy from an earlier installation must still be replaced.
    DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        ::SetFileAttributesW(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
      file = ::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }
  }
  return file;
}

int ExtractFile(unzFile zip, const std::wstring& target, std::vector<char>& buffer) {
  int rc = unzOpenCurrentFile(zip);
  if (rc != UNZ_OK) {
    LogError(L"unzOpenCurrentFile: %s, ret: %d", target.c_str(), rc);
    return rc;
  }
  UniqueHandle file(CreateTargetFile(target));
  if (!file) {
    LogError(L"CreateFile %s failed, LastError: %d ", target.c_str(), static_cast<int>(::GetLastError()));
    unzCloseCurrentFile(zip);
    return kFailed;
  }
  for (;;) {
    rc = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (rc == 0) break;
    if (rc < 0 || !WriteAll(file.get(), buffer.data(), static_cast<DWORD>(rc))) {
      LogError(L"unzReadCurrentFile: %s, ret: %d, WriteFile: %d", target.c_str(), rc, 0);
      unzCloseCurrentFile(zip);
      return kFailed;
    }
  }
  file.reset();
  // The checksum is only compared when the entry is closed; a mismatch means the written
  // file is not what the archive holds.
  rc = unzCloseCurrentFile(zip);
  if (rc != UNZ_OK) {
    LogError(L"unzCloseCurrentFile: %s, ret: %d", target.c_str(), rc);
    return rc;
  }
  return 0;
}

int UnzipEntry(UnzipJob& job) {
  unz_file_info64 info;
  std::wstring name;
  int rc = ReadEntryName(job.zip, info, name);
  if (rc != UNZ_OK) return rc;
  if (!IsSafeEntryName(name)) {
    LogError(L"unsafe archive entry refused: %s", name.c_str());
    return kFailed;
  }
  if (!job.newTopName.empty()) {
    size_t slash = name.find(L'\\');
    if (slash != std::wstring::npos) name = job.newTopName + name.substr(slash);
  }

  bool listEverything = job.filter == L"*";
  bool selected = job.filter.empty() || listEverything || EndsWithNoCase(name, job.filter);
  if (job.list) {
    if (job.filter.empty()) {
      AddTopLevel(*job.list, name);
    } else if (selected) {
      job.list->push_back(name);
    }
  }
  if (!selected || listEverything || job.outputFolder.empty()) return 0;

  std::wstring target;
  if (!ResolveEntryTarget(job.outputFolder, name, target)) {
    LogError(L"unsafe archive entry refused: %s", name.c_str());
    return kFailed;
  }
  if (target.back() == L'\\') {
    target.pop_back();
    return CreateFolderLogged(target) ? 0 : kFailed;
  }
  // Without a password minizip would hand out the ciphertext as the file's content.
  if (info.flag & 1) {
    LogError(L"encrypted zip entry cannot be extracted: %s", target.c_str());
    return kFailed;
  }
  // Likewise for any method but stored and deflated (minizip is built without bzip2): it would
  // hand out the packed bytes unchecked. The 7-Zip reader takes such archives.
  if (info.compression_method != 0 && info.compression_method != Z_DEFLATED) {
    LogError(L"zip entry packed with method %d cannot be extracted here: %s", static_cast<int>(info.compression_method),
             target.c_str());
    return kFailed;
  }
  // Files of one folder follow each other in most archives: its existence is checked once.
  std::wstring folder = target.substr(0, target.rfind(L'\\'));
  if (folder != job.lastFolder) {
    if (!CreateFolderLogged(folder)) return kFailed;
    job.lastFolder = std::move(folder);
  }
  return ExtractFile(job.zip, target, job.buffer);
}

// minizip cannot open an archive without entries (its end record then sits at offset 0, which
// it takes for "not found"), yet such an archive is valid and simply holds nothing.
bool IsEmptyArchive(const std::wstring& path) {
  UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  unsigned char record[22];
  DWORD got = 0;
  LARGE_INTEGER size;
  if (!file || !::GetFileSizeEx(file.get(), &size) || !::ReadFile(file.get(), record, sizeof(record), &got, nullptr) ||
      got != sizeof(record)) {
    return false;
  }
  auto word = [&](int at) { return static_cast<unsigned>(record[at] | (record[at + 1] << 8)); };
  bool endRecord = record[0] == 'P' && record[1] == 'K' && record[2] == 5 && record[3] == 6;
  return endRecord && word(8) == 0 && word(10) == 0 && size.QuadPart == 22 + static_cast<LONGLONG>(word(20));
}

}  // namespace

int UnzipArchive(const std::wstring& archivePath, const std::wstring& outputFolder, std::vector<std::wstring>* list,
                 const std::wstring& filter, const std::wstring& newTopName) {
  zlib_filefunc64_def files;
  fill_win32_filefunc64W(&files);
  zlib_filefunc64_def io = {BufferedOpen, BufferedRead, BufferedWrite, BufferedTell,
                            BufferedSeek, BufferedClose, BufferedError, &files};
  ZipReader zip(unzOpen2_64(archivePath.c_str(), &io));
  if (!zip.get()) {
    if (IsEmptyArchive(archivePath)) return 0;
    LogError(L"cannot open zip file %s", archivePath.c_str());
    return kFailed;
  }
  unz_global_info64 global;
  int rc = unzGetGlobalInfo64(zip.get(), &global);
  if (rc != UNZ_OK) {
    LogError(L"cannot open zip file %s", archivePath.c_str());
    return rc;
  }
  if (global.number_entry == 0) return 0;

  UnzipJob job{zip.get(), outputFolder, list, filter, newTopName};
  rc = unzGoToFirstFile(zip.get());
  for (ZPOS64_T index = 0; rc == UNZ_OK; ++index) {
    rc = UnzipEntry(job);
    if (rc != 0) {
      LogError(L"decompress folder entry failed");
      if (!newTopName.empty()) LogError(L"changedTopfile: %s ", newTopName.c_str());
      return rc;
    }
    if (index + 1 >= global.number_entry) return 0;
    rc = unzGoToNextFile(zip.get());
    if (rc != UNZ_OK) {
      LogError(L"decompress folder entry failed,entry number:%d", static_cast<int>(global.number_entry));
      return rc;
    }
  }
  LogError(L"decompress folder entry failed");
  return rc;
}

