/*
 * Helpers shared by the test suites: a scratch folder per test under one temp root, whole-file
 * reads and writes, folder listing and deletion, starting programs with a merged environment and
 * ending them on timeout, finding and closing their windows, capturing the install log, clipboard
 * text, finding the installer's own logs and hex digests through CryptoAPI. RunProgram and
 * RunningProgram both go through StartProgram, which quotes the arguments and builds the
 * environment block. Failures mostly come back as empty strings, false or an empty path rather
 * than as errors.
 */
#include "support/TestSupport.h"

#include "common/InstallLog.h"
#include "common/StringUtil.h"

#include <shellapi.h>
#include <wincrypt.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace testing_support {

namespace {

// Two passes: the first call only measures the output, the second fills it. Empty input returns at
// once, since a zero-length conversion would report 0 like a failure.
std::wstring Widen(const std::string& s) {
  if (s.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// GetTempPathW ends its result with a backslash; it is dropped so the subfolder is joined with a
// single separator.
std::wstring TempRoot() {
  wchar_t temp[MAX_PATH + 1] = {};
  DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
  std::wstring root(temp, n);
  if (!root.empty() && root.back() == L'\\') root.pop_back();
  return root + L"\\tavo-tests";
}

// Outside a running test the name stays "test". Every character other than letters, digits, '.',
// '_' and '-' becomes '_', so "Suite/0.Case" gives "Suite_0.Case", and the result is cut to 80
// characters.
std::wstring SanitizedTestName() {
  std::wstring name = L"test";
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
    name = Widen(std::string(info->test_suite_name()) + "." + info->name());
  for (auto& c : name)
    if (!iswalnum(c) && c != L'.' && c != L'_' && c != L'-') c = L'_';
  if (name.size() > 80) name.resize(80);
  return name;
}

}  // namespace

ScratchDir::ScratchDir() : ScratchDir(SanitizedTestName()) {}

// Up to 100 random suffixes below 1000000 are tried, skipping names already on disk; CreateFolders
// also makes the temp root when missing. If all 100 are taken, path_ stays empty and the
// destructor deletes nothing.
ScratchDir::ScratchDir(const std::wstring& hint) {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring candidate = TempRoot() + L"\\" + hint + L"-" + std::to_wstring(rd() % 1000000);
    if (::GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
    CreateFolders(candidate);
    path_ = candidate;
    return;
  }
}

ScratchDir::~ScratchDir() {
  if (!path_.empty()) DeleteFolderTree(path_);
}

// Sharing read, write and delete lets it read a file another handle still holds open for writing.
// A file that cannot be opened yields an empty string, the same as an empty file.
std::string ReadFileBytes(const std::wstring& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string bytes;
  char buffer[65536];
  DWORD got = 0;
  while (::ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) bytes.append(buffer, got);
  ::CloseHandle(file);
  return bytes;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  ::CloseHandle(file);
  return ok && written == bytes.size();
}

// The bytes are reinterpreted as UTF-16 with no conversion: 7 bytes give 3 characters with the odd
// byte dropped, and a byte-order mark stays as the first character.
std::wstring ReadUtf16File(const std::wstring& path) {
  std::string bytes = ReadFileBytes(path);
  std::wstring text(bytes.size() / 2, L'\0');
  if (!text.empty()) memcpy(text.data(), bytes.data(), text.size() * 2);
  return text;
}

bool FileExistsW(const std::wstring& path) {
  DWORD a = ::GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// Intermediate folders are created too, and a folder that already exists counts as success.
bool CreateFolders(const std::wstring& path) {
  int rc = ::SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
  return rc == ERROR_SUCCESS || rc == ERROR_ALREADY_EXISTS;
}

// Attributes are reset first so read-only entries can be deleted. The result reports only whether
// the top folder itself was removed; a failure inside shows up as that folder not being empty.
bool DeleteFolderTree(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileW((path + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring full = path + L"\\" + name;
      ::SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        DeleteFolderTree(full);
      else
        ::DeleteFileW(full.c_str());
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
  }
  return ::RemoveDirectoryW(path.c_str()) != FALSE;
}

// Names only, not full paths, sorted so callers see a stable order; subfolders are left out.
std::vector<std::wstring> ListFiles(const std::wstring& folder, const std::wstring& pattern) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileW((folder + L"\\" + pattern).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(data.cFileName);
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

// Collects full paths of both files and folders; a depth of 1 lists only the folder's own entries.
// Folders that are reparse points are recorded but not entered.
void ListTree(const std::wstring& folder, int depth, std::set<std::wstring>& out) {
  if (depth <= 0) return;
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = folder + L"\\" + name;
    out.insert(path);
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
      ListTree(path, depth - 1, out);
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
}

// Under Wine the Z: drive maps the Unix root, so "/opt/x/y" becomes "Z:\opt\x\y".
std::wstring FromUnixPath(const std::string& unixPath) {
  std::wstring path = L"Z:" + Widen(unixPath);
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

// Returns only whether the process started; it does not wait for the program.
bool StartUnixProgram(const std::string& unixPath, const std::wstring& commandLine) {
  const std::wstring exe = FromUnixPath(unixPath);
  std::wstring command = commandLine;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  return ::CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process) != FALSE;
}

// A result of 4096 or more means the buffer was too small, and such a value is treated like an
// unset variable.
std::wstring EnvVar(const wchar_t* name) {
  wchar_t buffer[4096];
  DWORD n = ::GetEnvironmentVariableW(name, buffer, 4096);
  if (n == 0 || n >= 4096) return {};
  return std::wstring(buffer, n);
}

namespace {
// Only values starting with '/' are taken as Unix paths; anything else comes back unchanged.
std::wstring WindowsPathOf(const std::wstring& value) {
  if (value.empty() || value[0] != L'/') return value;
  std::wstring path = L"Z:" + value;
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}
}  // namespace

// CTest's environment may name other places; the build's own folders are the default.
std::wstring FolderFromEnvOr(const wchar_t* name, const char* builtIn) {
  // A non-empty environment value wins over the folder compiled in.
  std::wstring value = EnvVar(name);
  return WindowsPathOf(value.empty() ? Widen(builtIn) : value);
}

std::wstring InstallerExePath() {
  std::wstring value = EnvVar(L"TAVO_INSTALLER_EXE");
  return value.empty() ? BuildPath(L"TavoInstaller.exe") : WindowsPathOf(value);
}
std::wstring BuildPath(const std::wstring& relative) {
  return FolderFromEnvOr(L"TAVO_BINARY_DIR", TAVO_TEST_BINARY_DIR) + L"\\" + relative;
}
std::wstring SourcePath(const std::wstring& relative) {
  return FolderFromEnvOr(L"TAVO_SOURCE_DIR", TAVO_TEST_SOURCE_DIR) + L"\\" + relative;
}

std::wstring QuoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    if (c == L'"') out.append(slashes * 2 + 1, L'\\');
    else out.append(slashes, L'\\');
    slashes = 0;
    out.push_back(c);
  }
  out.append(slashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

namespace {

// The current environment with `extra` added or replaced, as a sorted double-NUL block.
std::wstring BuildEnvironment(const std::map<std::wstring, std::wstring>& extra) {
  // Names compare without case, as Windows treats them, so an entry in `extra` replaces the
  // inherited one whatever its case, and iterating the map gives the names sorted.
  std::map<std::wstring, std::wstring, bool (*)(const std::wstring&, const std::wstring&)> vars(
      [](const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) < 0; });
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
    std::wstring entry = p;
    // The search starts at 1 because hidden entries such as the per-drive current folders begin
    // with '='; their names keep that leading '='.
    size_t eq = entry.find(L'=', 1);
    if (eq == std::wstring::npos) continue;
    vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  ::FreeEnvironmentStringsW(block);
  for (const auto& [k, v] : extra) vars[k] = v;
  std::wstring out;
  // Each entry ends with its own NUL, and one more NUL ends the block.
  for (const auto& [k, v] : vars) out += k + L"=" + v + L'\0';
  out.push_back(L'\0');
  return out;
}

}  // namespace

namespace {

// An empty exe means the installer. TEMP and TMP both point to tempDir when one is given, so the
// child's temporary files land there. The block holds wide characters, hence
// CREATE_UNICODE_ENVIRONMENT, and commandLine goes in as a writable buffer because CreateProcessW
// may change it.
bool StartProgram(const std::vector<std::wstring>& args, const RunOptions& options, PROCESS_INFORMATION& process) {
  std::wstring exe = options.exe.empty() ? InstallerExePath() : options.exe;
  std::wstring commandLine = QuoteArgument(exe);
  for (const auto& a : args) commandLine += L" " + QuoteArgument(a);

  std::map<std::wstring, std::wstring> env = options.env;
  if (!options.tempDir.empty()) {
    env[L"TEMP"] = options.tempDir;
    env[L"TMP"] = options.tempDir;
  }
  std::wstring environment = BuildEnvironment(env);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  return ::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                          environment.data(), options.workingDir.empty() ? nullptr : options.workingDir.c_str(),
                          &startup, &process) != FALSE;
}

}  // namespace

// On timeout the process is terminated and given up to 5 s to go, so exitCode is then the
// termination code. When the start fails, the default RunResult comes back with started false.
RunResult RunProgram(const std::vector<std::wstring>& args, const RunOptions& options) {
  RunResult result;
  PROCESS_INFORMATION process{};
  if (!StartProgram(args, options, process)) return result;
  result.started = true;
  if (::WaitForSingleObject(process.hProcess, options.timeoutMs) == WAIT_TIMEOUT) {
    result.timedOut = true;
    ::TerminateProcess(process.hProcess, 0xDEAD);
    ::WaitForSingleObject(process.hProcess, 5000);
  }
  ::GetExitCodeProcess(process.hProcess, &result.exitCode);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return result;
}

// The thread handle is not needed and is closed at once; process_ stays null when the start fails.
RunningProgram::RunningProgram(const std::vector<std::wstring>& args, const RunOptions& options) {
  PROCESS_INFORMATION process{};
  if (!StartProgram(args, options, process)) return;
  ::CloseHandle(process.hThread);
  process_ = process.hProcess;
  pid_ = process.dwProcessId;
}

// A program still running when the object goes away is terminated, so no test leaves it behind.
RunningProgram::~RunningProgram() {
  if (!process_) return;
  if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
    ::TerminateProcess(process_, 0xDEAD);
    ::WaitForSingleObject(process_, 5000);
  }
  ::CloseHandle(process_);
}

// Unlike RunProgram the handle stays open here, so Ended and the destructor can still use it.
RunResult RunningProgram::Wait(DWORD timeoutMs) {
  RunResult result;
  if (!process_) return result;
  result.started = true;
  if (::WaitForSingleObject(process_, timeoutMs) == WAIT_TIMEOUT) {
    result.timedOut = true;
    ::TerminateProcess(process_, 0xDEAD);
    ::WaitForSingleObject(process_, 5000);
  }
  ::GetExitCodeProcess(process_, &result.exitCode);
  return result;
}

namespace {

struct WindowSearch {
  DWORD pid;
  const std::wstring* title;
  HWND found;
};

// Takes the first visible top-level window of the process whose title equals the wanted one
// exactly, or any such window when the wanted title is empty; returning FALSE stops EnumWindows
// there. Titles are read up to 511 characters.
BOOL CALLBACK MatchWindow(HWND window, LPARAM param) {
  auto* s = reinterpret_cast<WindowSearch*>(param);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  if (pid != s->pid || !::IsWindowVisible(window)) return TRUE;
  wchar_t text[512] = {};
  ::GetWindowTextW(window, text, 512);
  if (!s->title->empty() && *s->title != text) return TRUE;
  s->found = window;
  return FALSE;
}

}  // namespace

// A program that never started counts as ended.
bool RunningProgram::Ended(DWORD waitMs) const {
  return !process_ || ::WaitForSingleObject(process_, waitMs) != WAIT_TIMEOUT;
}

// Both loops share one deadline measured from `start` and poll every 100 ms through Ended. While
// the main window is disabled a modal question is open and gets Cancel; then WM_CLOSE is posted
// and the confirmation it raises gets OK.
void CloseInstallerWindow(const RunningProgram& program, HWND window, DWORD timeoutMs) {
  DWORD start = ::GetTickCount();
  // A question already open (the window is disabled under it) is answered Cancel first, as a
  // user who wants out would.
  while (!program.Ended(100) && !::IsWindowEnabled(window) && ::GetTickCount() - start < timeoutMs) {
    HWND popup = program.WaitForWindow(L"Tavo Installer", 0);
    // The main window may carry the same title, so it is excluded before anything is posted.
    if (popup && popup != window) ::PostMessageW(popup, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  }
  if (program.Ended()) return;
  ::PostMessageW(window, WM_CLOSE, 0, 0);
  while (!program.Ended(100) && ::GetTickCount() - start < timeoutMs) {
    // The confirmation is a popup of the same process titled with the product name alone.
    HWND confirm = program.WaitForWindow(L"Tavo Installer", 0);
    if (confirm && confirm != window) ::PostMessageW(confirm, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  }
}

// The do-while searches once even with a zero timeout, and a program that exits while waited on
// ends the search early with null.
HWND RunningProgram::WaitForWindow(const std::wstring& title, DWORD timeoutMs) const {
  WindowSearch search{pid_, &title, nullptr};
  DWORD start = ::GetTickCount();
  do {
    ::EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
    if (search.found) return search.found;
    if (process_ && ::WaitForSingleObject(process_, 100) == WAIT_OBJECT_0) return nullptr;
  } while (::GetTickCount() - start < timeoutMs);
  return nullptr;
}

std::wstring MessageBoxText(HWND box) {
  // A system message box keeps its text in the static control with id 0xFFFF; the installer's
  // own question popup in its text control, whose id is -1 in an extended dialog template.
  wchar_t text[2048] = {};
  if (::GetDlgItemTextW(box, 0xFFFF, text, 2048) == 0) ::GetDlgItemTextW(box, -1, text, 2048);
  return text;
}

// The default form owns a scratch folder for the log; the other form writes into a folder the
// caller keeps.
LogCapture::LogCapture() : own_(std::make_unique<ScratchDir>(L"log")) { InstallLog::OpenLogFile(own_->path()); }

LogCapture::LogCapture(const std::wstring& folder) { InstallLog::OpenLogFile(folder); }

// Closing here lets a ScratchDir destroyed afterwards delete the log file.
LogCapture::~LogCapture() { InstallLog::CloseLogFile(); }

// The log is held open for writing; ReadFileBytes shares write access.
std::wstring LogCapture::Text() const { return ReadUtf16File(InstallLog::LogFilePath()); }

// Matches never overlap: "aa" counts once in "aaa".
size_t LogCapture::Count(const std::wstring& text) const {
  const std::wstring all = Text();
  size_t count = 0;
  for (size_t at = all.find(text); at != std::wstring::npos; at = all.find(text, at + text.size())) ++count;
  return count;
}

bool SetClipboardText(const std::wstring& text) {
  if (!::OpenClipboard(nullptr)) return false;
  ::EmptyClipboard();
  // The size includes the terminating NUL, which CF_UNICODETEXT data carries.
  HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  bool ok = false;
  if (memory) {
    memcpy(::GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    ::GlobalUnlock(memory);
    ok = ::SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    // After a successful SetClipboardData the system owns the memory, so it is freed only on
    // failure.
    if (!ok) ::GlobalFree(memory);
  }
  ::CloseClipboard();
  return ok;
}

std::wstring GetClipboardText() {
  std::wstring text;
  if (!::OpenClipboard(nullptr)) return text;
  if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* p = static_cast<const wchar_t*>(::GlobalLock(data))) {
      // Copied before unlocking, since the pointer is valid only while the memory is locked.
      text = p;
      ::GlobalUnlock(data);
    }
  }
  ::CloseClipboard();
  return text;
}

std::vector<std::wstring> InstallerLogFiles(const std::wstring& tempDir, const std::wstring& installId) {
  std::wstring folder = tempDir + L"\\TavoInstaller\\" + installId;
  std::vector<std::wstring> files;
  for (const auto& name : ListFiles(folder, L"*.Log")) {
    // The installer's own is "<time>.Log" (or "<time>-<n>.Log"); not "<time>_ISM.Log", the log it
    // hands to setups, nor a "<setup>.exe.log" that a stand-in setup keeps beside itself.
    if (EndsWithNoCase(name, L"_ISM.Log") || name.find(L'.') != name.rfind(L'.')) continue;
    files.push_back(folder + L"\\" + name);
  }
  return files;
}

std::wstring ReadInstallerLog(const std::wstring& tempDir, const std::wstring& installId) {
  std::wstring newest;
  FILETIME newestTime{};
  for (const auto& file : InstallerLogFiles(tempDir, installId)) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) continue;
    // The newest last-write time wins; with >= a tie goes to the later name in sorted order.
    if (newest.empty() || ::CompareFileTime(&data.ftLastWriteTime, &newestTime) >= 0) {
      newest = file;
      newestTime = data.ftLastWriteTime;
    }
  }
  // Empty when no matching log file exists.
  return newest.empty() ? std::wstring() : ReadUtf16File(newest);
}

// `algorithm` is an ALG_ID; PROV_RSA_AES is a provider type that supports the SHA-2 hashes, and 64
// bytes holds the longest of them. The digest comes back as lowercase hex, two characters per byte
// (0xA7 gives "a7"), or empty on any failure.
std::wstring CryptoApiDigest(const std::string& bytes, unsigned algorithm) {
  HCRYPTPROV provider = 0;
  HCRYPTHASH hash = 0;
  std::wstring text;
  if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) return text;
  if (CryptCreateHash(provider, static_cast<ALG_ID>(algorithm), 0, 0, &hash)) {
    BYTE digest[64];
    DWORD size = sizeof(digest);
    if (CryptHashData(hash, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), 0) &&
        CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0)) {
      for (DWORD i = 0; i < size; ++i) {
        text += L"0123456789abcdef"[digest[i] >> 4];
        text += L"0123456789abcdef"[digest[i] & 15];
      }
    }
    CryptDestroyHash(hash);
  }
  CryptReleaseContext(provider, 0);
  return text;
}

}  // namespace testing_support
