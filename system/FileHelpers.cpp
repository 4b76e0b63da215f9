/*
 * Wraps Win32 file and process calls for the install workers: creating and removing folder trees,
 * scheduling deletion at restart, searching and sizing trees, reading and comparing versions,
 * reading whole files, replacing a file in one step, and making random names. The tree walks all
 * list `folder\*` with FindFirstFileW and skip "." and "..". The removal, scheduling and sizing
 * walks do not descend into reparse-point folders; removal and scheduling act on the link itself.
 * DeleteFolder tries the shell first, then a hidden rmdir process, then repeated DeleteTree
 * passes. RandomSeed seeds RandomSuffix, which names the temporary file of ReplaceFileWhole.
 */
#include "system/FileHelpers.h"

#include <windows.h>
#include <bcrypt.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <random>

#include "common/FileBasics.h"
#include "common/InstallLog.h"
#include "common/PathUtil.h"
#include "common/StringUtil.h"
#include "common/TextConvert.h"
#include "common/UniqueHandle.h"
#include "system/SystemPrograms.h"

namespace {

// Joins without MAX_PATH limits or canonicalisation, for paths the program enumerates itself.
std::wstring Child(const std::wstring& folder, const std::wstring& name) {
  // An empty folder gives the bare name; "C:\" plus "a" gives "C:\a", and "C:\x" plus "a" gives
  // "C:\x\a".
  if (folder.empty() || folder.back() == L'\\' || folder.back() == L'/') return folder + name;
  return folder + L'\\' + name;
}

std::wstring WithoutTrailingSlashes(std::wstring path) {
  // A slash right after a colon stays, so "C:\" remains a drive root and does not become the
  // drive-relative "C:". "C:\dir\\" becomes "C:\dir". A single "\" is kept because size must
  // exceed 1.
  while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/') && path[path.size() - 2] != L':') {
    path.pop_back();
  }
  return path;
}

bool IsDotEntry(const wchar_t* name) {
  // True only for "." and ".."; a name such as ".git" continues past the second character and
  // gives false.
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// Clearing the attributes first is what makes read-only files removable; when even that fails
// the entry is left alone.
void RemoveEntry(const std::wstring& path, bool isFolder) {
  // Removal is not attempted at all when the attributes cannot be set.
  if (!::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL)) return;
  if (isFolder) {
    ::RemoveDirectoryW(path.c_str());
  } else {
    ::DeleteFileW(path.c_str());
  }
}

bool PathPresent(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void ShellDelete(const std::wstring& path) {
  std::wstring from = path;
  // pFrom must end with two null characters; c_str() supplies one and this pushed null the other,
  // so exactly one path is listed.
  from.push_back(L'\0');  // the list ends with an empty entry
  SHFILEOPSTRUCTW op = {};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  // These flags keep the shell from showing a confirmation, a progress window or an error box.
  op.fFlags = FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
  ::SHFileOperationW(&op);
}

void StartHiddenRmdir(const std::wstring& path) {
  // No process is started when the system program cannot be located.
  std::wstring cmd = SystemProgramPath(L"cmd.exe");
  if (cmd.empty()) return;
  // Both paths are quoted so that spaces in either do not split the command line.
  std::wstring command = L"\"" + cmd + L"\" /C rmdir /s/q \"" + path + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process = {};
  // The command line goes in through data() because CreateProcessW may write into that buffer.
  // Both handles are closed right away: the rmdir runs on its own and is never waited for.
  if (::CreateProcessW(cmd.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                       &startup, &process)) {
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
}

// Leading decimal digits of a version piece; saturates instead of wrapping.
unsigned long long PieceValue(const std::wstring& piece) {
  unsigned long long value = 0;
  for (wchar_t c : piece) {
    if (c < L'0' || c > L'9') break;
    unsigned digit = static_cast<unsigned>(c - L'0');
    // Stops before value * 10 + digit could pass the largest 64-bit value and returns that maximum
    // instead. "12a" gives 12, and "" or "x" gives 0.
    if (value > (~0ULL - digit) / 10) return ~0ULL;
    value = value * 10 + digit;
  }
  return value;
}

std::vector<std::wstring> SplitAtDots(const std::wstring& text) {
  std::vector<std::wstring> pieces;
  size_t start = 0;
  for (;;) {
    size_t dot = text.find(L'.', start);
    // Always gives at least one piece: "" gives {""}, "1..2" gives {"1", "", "2"}, and a trailing
    // dot adds an empty last piece.
    pieces.push_back(text.substr(start, dot == std::wstring::npos ? std::wstring::npos : dot - start));
    if (dot == std::wstring::npos) break;
    start = dot + 1;
  }
  return pieces;
}

}  // namespace

unsigned int RandomSeed() {
  unsigned int seed = 0;
  // The system-preferred generator is used with no algorithm handle, so no provider has to be
  // opened first.
  if (BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&seed), sizeof(seed),
                                       BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return seed;
  }
  // Without the system's generator: bits of the clock and the process, enough to keep names
  // and waits of different runs apart (nothing secret is made from them).
  LARGE_INTEGER counter{};
  ::QueryPerformanceCounter(&counter);
  // The high and low halves of the counter are folded together, the process id is shifted so it
  // lands on other bits, and the tick count is mixed in.
  return static_cast<unsigned int>(counter.QuadPart) ^ static_cast<unsigned int>(counter.QuadPart >> 32) ^
         (::GetCurrentProcessId() << 16) ^ static_cast<unsigned int>(::GetTickCount64());
}

bool IsSafeToDelete(const std::wstring& path) {
  std::wstring trimmed = WithoutTrailingSlashes(path);
  if (trimmed.empty()) return false;
  // The root test also runs on the text with a backslash appended, so a bare drive such as "C:" is
  // tested as "C:\".
  if (::PathIsRootW(trimmed.c_str()) || ::PathIsRootW((trimmed + L"\\").c_str())) return false;
  return true;
}

bool CreateFolderTree(const std::wstring& folder) {
  // An empty path fails at once and is never passed to CreateDirectoryW.
  if (folder.empty()) return false;
  if (FolderExists(folder)) return true;
  size_t cut = folder.find_last_of(L"\\/");
  // Walks up one level at a time. "C:\a\b" first makes sure "C:\a" exists, which in turn makes
  // sure "C:" exists. A cut at position 0 (a path starting with a slash) is not climbed. The
  // parent's result is not checked; a missing parent shows up as a failure of the CreateDirectoryW
  // below.
  if (cut != std::wstring::npos && cut > 0) {
    std::wstring parent = folder.substr(0, cut);
    if (!FolderExists(parent)) CreateFolderTree(parent);
  }
  if (::CreateDirectoryW(folder.c_str(), nullptr)) return true;
  // Callers log the reason; the existence test must not replace it.
  DWORD error = ::GetLastError();
  // Covers a folder created by someone else between the first existence test and this call.
  if (FolderExists(folder)) return true;
  ::SetLastError(error);
  return false;
}

void DeleteTree(const std::wstring& path) {
  if (path.empty()) return;
  // A missing path or unreadable attributes end the call without doing anything.
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  bool isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A junction or folder link is removed as a link: following it would empty its target,
  // which lies outside the tree being deleted.
  if (isFolder && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    std::wstring folder = WithoutTrailingSlashes(path);
    WIN32_FIND_DATAW data;
    // A folder that cannot be listed still gets its own removal attempt below, which fails if the
    // folder is not empty.
    UniqueFindHandle find(::FindFirstFileW(Child(folder, L"*").c_str(), &data));
    if (find) {
      do {
        if (IsDotEntry(data.cFileName)) continue;
        std::wstring child = Child(folder, data.cFileName);
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          // Sub-folders go through DeleteTree again, so their own attributes are read and links
          // among them are not followed.
          DeleteTree(child);
        } else {
          RemoveEntry(child, false);
        }
      } while (::FindNextFileW(find.get(), &data));
    }
  }
  // Runs last so that a folder is removed only after its content has been tried.
  RemoveEntry(path, isFolder);
}

void DeleteFolder(const std::wstring& path) {
  // Empty paths and drive roots are refused and logged before any removal is tried.
  if (!IsSafeToDelete(path)) {
    LogError(L"refusing to delete the folder: %s", path.c_str());
    return;
  }
  std::wstring target = WithoutTrailingSlashes(path);
  ShellDelete(target);
  // When the shell removed everything, the hidden rmdir and the retry loop are skipped.
  if (!PathPresent(target)) return;
  StartHiddenRmdir(target);
  // Up to 11 passes: the first runs at once, and the other ten each wait 300 ms, about three
  // seconds in total. The loop stops as soon as the path is gone, whether the rmdir process or a
  // pass removed it.
  for (int attempt = 0; attempt < 11 && PathPresent(target); ++attempt) {
    if (attempt > 0) ::Sleep(300);
    DeleteTree(target);
  }
}

namespace {

int ScheduleTree(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  // A path that is already gone counts as 0 scheduled.
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  int scheduled = 0;
  // A link is removed itself; what it points to is not ours.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW data;
    UniqueFindHandle find(::FindFirstFileW(Child(path, L"*").c_str(), &data));
    if (find) {
      do {
        // Children are scheduled before their folder, so at restart the files and sub-folders are
        // removed before the folder that holds them.
        if (!IsDotEntry(data.cFileName)) scheduled += ScheduleTree(Child(path, data.cFileName));
      } while (::FindNextFileW(find.get(), &data));
    }
  }
  // A null destination with MOVEFILE_DELAY_UNTIL_REBOOT records a deletion rather than a move; the
  // call needs rights to register it.
  if (::MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
    LogInfo(L"Scheduled for deletion at the next restart: %s", path.c_str());
    return scheduled + 1;
  }
  LogError(L"Cannot schedule %s for deletion at the next restart (%lu).", path.c_str(), ::GetLastError());
  // A failure of this entry does not undo what was already scheduled below it; only the successes
  // are counted.
  return scheduled;
}

}  // namespace

int ScheduleDeletionAtRestart(const std::wstring& path) {
  if (!IsSafeToDelete(path)) return 0;
  // Trailing slashes are removed first, so the path registered for the folder has none.
  return ScheduleTree(WithoutTrailingSlashes(path));
}

void FindFiles(const std::wstring& start, const std::wstring& ending, int depth, bool checkStart,
               std::vector<std::wstring>& found) {
  // When `start` is an existing file, it is the only candidate whether or not its name matches,
  // and no search runs.
  if (checkStart && FileExists(start)) {
    if (EndsWithNoCase(SplitParentLeaf(start).second, ending)) found.push_back(start);
    return;
  }
  // A depth of 0 or less, or an empty start, finds nothing.
  if (depth <= 0 || start.empty()) return;
  WIN32_FIND_DATAW data;
  UniqueFindHandle find(::FindFirstFileW(Child(start, L"*").c_str(), &data));
  if (!find) return;
  do {
    if (IsDotEntry(data.cFileName)) continue;
    std::wstring child = Child(start, data.cFileName);
    // At the last level (depth 1) sub-folders are not entered. Instead their own names are tested,
    // so a folder named "x.log" is reported for the ending ".log". With depth 2, files in `start`
    // and in its direct sub-folders are reported.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && depth > 1) {
      FindFiles(child, ending, depth - 1, false, found);
    } else if (EndsWithNoCase(data.cFileName, ending)) {
      found.push_back(child);
    }
  } while (::FindNextFileW(find.get(), &data));
}

unsigned long long FolderTreeSize(const std::wstring& folder) {
  if (folder.empty()) return 0;
  unsigned long long total = 0;
  std::wstring start = WithoutTrailingSlashes(folder);
  WIN32_FIND_DATAW data;
  UniqueFindHandle find(::FindFirstFileW(Child(start, L"*").c_str(), &data));
  if (!find) return 0;
  do {
    if (IsDotEntry(data.cFileName)) continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // Reparse-point folders add nothing, which also rules out endless loops through links.
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) total += FolderTreeSize(Child(start, data.cFileName));
    } else {
      // Joins the two 32-bit halves; for example, high 1 and low 0 give 4294967296 bytes.
      total += (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
  } while (::FindNextFileW(find.get(), &data));
  return total;
}

std::wstring FileVersionText(const std::wstring& path) {
  DWORD ignored = 0;
  DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
  // A size of 0 means the file has no version resource or could not be read.
  if (size == 0) return {};
  std::vector<unsigned char> block(size);
  if (!::GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return {};
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
      length < sizeof(VS_FIXEDFILEINFO) || info->dwSignature != VS_FFI_SIGNATURE) {
    return {};
  }
  return FormatWide(L"%u.%u.%u.%u", HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
                    HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS));
}

int VersionCompare(const std::wstring& a, const std::wstring& b) {
  std::vector<std::wstring> left = SplitAtDots(a);
  std::vector<std::wstring> right = SplitAtDots(b);
  size_t common = left.size() < right.size() ? left.size() : right.size();
  // "10.2" against "9.15" gives 1 at the first piece, because pieces compare as numbers and not as
  // text.
  for (size_t i = 0; i < common; ++i) {
    unsigned long long x = PieceValue(left[i]);
    unsigned long long y = PieceValue(right[i]);
    if (x > y) return 1;
    if (x < y) return -1;
  }
  // Longer wins only when all shared pieces are equal: "1.0" against "1" gives 1, while "1"
  // against "1.0" gives 0.
  return left.size() > right.size() ? 1 : 0;
}

std::wstring NewestByCreationTime(const std::vector<std::wstring>& paths) {
  std::wstring newest;
  ULONGLONG newestTime = 0;
  for (const std::wstring& path : paths) {
    // Files open for writing without read sharing cannot be opened here and are skipped.
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) continue;
    FILETIME created;
    if (!::GetFileTime(file.get(), &created, nullptr, nullptr)) continue;
    ULONGLONG value = (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    // The >= lets a later path win a tie. The empty test makes the first readable file win even
    // when its time is 0.
    if (newest.empty() || value >= newestTime) {
      newest = path;
      newestTime = value;
    }
  }
  return newest;
}

bool ReadFileBytes(const std::wstring& path, std::string& bytes, size_t maxBytes) {
  bytes.clear();
  UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  // Opening allows write sharing, so a file still being written elsewhere can be read, and the
  // bytes can change while reading.
  if (!file) return false;
  char buffer[16384];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.get(), buffer, sizeof(buffer), &got, nullptr)) return false;
    // A read of zero bytes marks the end of the file and is the only successful way out of the
    // loop.
    if (got == 0) return true;
    // The limit is checked before each append, so a file of exactly maxBytes is accepted and a
    // single byte more is refused with nothing kept.
    if (bytes.size() + got > maxBytes) {
      LogError(L"File %s is larger than %u bytes: not read.", path.c_str(), static_cast<unsigned>(maxBytes));
      bytes.clear();
      return false;
    }
    bytes.append(buffer, got);
  }
}

std::wstring ReadUtf8TextFile(const std::wstring& path) {
  std::string bytes;
  if (!ReadFileBytes(path, bytes)) return {};
  std::string_view text(bytes);
  // Only the UTF-8 byte-order mark EF BB BF is dropped; other bytes are passed to the converter
  // unchanged.
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.remove_prefix(3);
  return Utf8ToWide(text);
}

bool IsFolderWritable(const std::wstring& folder) {
  // A folder with a fixed name is used as the probe. If PathJoin gives an empty path, the folder
  // counts as not writable.
  std::wstring probe = PathJoin(folder, L"7DD32994-E523-48FE-8364-8EC8F0A52356");
  if (!probe.empty() && CreateFolderTree(probe)) {
    DeleteTree(probe);
    return true;
  }
  LogDebug(L"The folder is not writable: %s", folder.c_str());
  return false;
}

bool ReplaceFileWhole(const std::wstring& path, const std::string& bytes, unsigned long& error) {
  // The temporary file sits beside `path` on the same volume, so the final rename does not copy
  // data between drives.
  const std::wstring temporary = path + L".~" + RandomSuffix();
  {
    // CREATE_NEW fails if a file with the temporary name already exists, so no existing file is
    // overwritten. No sharing is allowed while writing.
    UniqueHandle file(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
    if (!file) {
      // The error code is taken before anything else can change the thread's last error.
      error = ::GetLastError();
      return false;
    }
    if (!WriteAll(file.get(), bytes.data(), bytes.size()) || !::FlushFileBuffers(file.get())) {
      error = ::GetLastError();
      // The handle is closed first because it allows no sharing; deleting the file while it is
      // still open would fail.
      file.reset();
      ::DeleteFileW(temporary.c_str());
      return false;
    }
  }
  // The write and the flush happen inside the scope above, so the handle is already closed when
  // the rename runs. MOVEFILE_WRITE_THROUGH makes the call return only after the move is written
  // to disk.
  if (!::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = ::GetLastError();
    ::DeleteFileW(temporary.c_str());
    return false;
  }
  return true;
}

std::wstring RandomSuffix() {
  static const wchar_t kAlphabet[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  // Each call seeds its own generator, so no generator state is shared between calls or threads.
  std::mt19937 generator(RandomSeed());
  // 0 to 35 covers the 36 letters and digits; the trailing null of the array is never picked.
  // Eight characters give 36^8 possible suffixes.
  std::uniform_int_distribution<int> pick(0, 35);
  std::wstring suffix;
  for (int i = 0; i < 8; ++i) suffix.push_back(kAlphabet[pick(generator)]);
  return suffix;
}

std::wstring ExecutablePath() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    // A result equal to the buffer size means the path was cut off, so the buffer is doubled (260,
    // then 520, and so on) and the call is repeated.
    if (n < path.size()) return std::wstring(path.data(), n);
    path.resize(path.size() * 2);
  }
}

std::wstring InstallerFolder() {
  wchar_t programFiles[MAX_PATH] = {};
  // SHGetFolderPathW needs a buffer of MAX_PATH characters. On failure the result is empty, never
  // a relative path.
  if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, programFiles))) return {};
  return PathJoin(programFiles, L"Tavo\\TavoInstaller");
}

