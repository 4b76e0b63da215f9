// Helpers shared by the tests: a scratch folder per test, file reading and writing, and
// starting the real TavoInstaller.exe (or any test tool) with arguments and a private
// temporary folder, reading its full 32-bit exit code and its log file.
#pragma once
#include <windows.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace testing_support {

// A fresh, empty folder under the test run's temp folder; deleted with its contents at the end.
class ScratchDir {
 public:
  ScratchDir();  // named after the running GoogleTest test
  explicit ScratchDir(const std::wstring& hint);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::wstring& path() const { return path_; }
  std::wstring operator/(const std::wstring& leaf) const { return path_ + L"\\" + leaf; }

 private:
  std::wstring path_;
};

// The digest of `bytes` computed independently of the installer (CryptoAPI's CALG_MD5,
// CALG_SHA_256 ...), as lower-case hexadecimal; empty when CryptoAPI failed.
std::wstring CryptoApiDigest(const std::string& bytes, unsigned algorithm);
std::string ReadFileBytes(const std::wstring& path);
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);
// The log's encoding: UTF-16LE without BOM.
std::wstring ReadUtf16File(const std::wstring& path);
bool FileExistsW(const std::wstring& path);
bool CreateFolders(const std::wstring& path);
bool DeleteFolderTree(const std::wstring& path);
// Files in `folder` whose names match `pattern` (FindFirstFile syntax), names only, sorted.
std::vector<std::wstring> ListFiles(const std::wstring& folder, const std::wstring& pattern = L"*");
// Every file and folder below `folder` as full paths, at most `depth` levels deep; links and
// junctions are listed but not followed.
void ListTree(const std::wstring& folder, int depth, std::set<std::wstring>& out);

// "Z:\\..." for a Unix path given by the build (Wine maps / to Z:).
std::wstring FromUnixPath(const std::string& unixPath);

// Starts a Unix program (a file that is no PE image) through Wine and does not wait for it.
// Wine gives no handle to such a process and leaves a stack value in the thread handle: the
// handles are neither waited on nor closed, since closing that value would close whichever
// handle of this process happens to have that number.
bool StartUnixProgram(const std::string& unixPath, const std::wstring& commandLine);

// Value of an environment variable set by CTest, as wide text; empty when missing.
std::wstring EnvVar(const wchar_t* name);
// The program under test (TAVO_INSTALLER_EXE from CTest, as a Windows path).
std::wstring InstallerExePath();
// A file built beside the program (test tools, fixtures): <build dir>\<relative>.
std::wstring BuildPath(const std::wstring& relative);
// A file in the source tree: <source dir>\<relative>.
std::wstring SourcePath(const std::wstring& relative);

struct RunOptions {
  std::wstring exe;                // default: InstallerExePath()
  std::wstring tempDir;            // TEMP/TMP of the child; default: inherited
  std::map<std::wstring, std::wstring> env;  // extra environment (added/replaced)
  DWORD timeoutMs = 60000;         // the child is terminated after this
  std::wstring workingDir;
};

struct RunResult {
  bool started = false;
  bool timedOut = false;
  DWORD exitCode = 0;        // full 32-bit code (3010, 6016, 0xFFFFFFFF for -1)
  int signedExitCode() const { return static_cast<int>(exitCode); }
};

// Runs the program with `args` (each quoted as needed) and waits for it.
RunResult RunProgram(const std::vector<std::wstring>& args, const RunOptions& options = {});

// A program started without waiting, for tests that talk to its windows while it runs.
// Terminated at destruction if it still runs.
class RunningProgram {
 public:
  RunningProgram(const std::vector<std::wstring>& args, const RunOptions& options = {});
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool started() const { return process_ != nullptr; }
  DWORD pid() const { return pid_; }
  // Waits for the end (terminating it after `timeoutMs`) and returns its exit code.
  RunResult Wait(DWORD timeoutMs);
  // A visible top-level window of this process whose title is `title` (any title when empty).
  HWND WaitForWindow(const std::wstring& title, DWORD timeoutMs) const;
  // True once the process has ended (waits at most `waitMs`).
  bool Ended(DWORD waitMs = 0) const;

 private:
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

// Closes the installer's main window as a user would: Cancel in a question that is already
// open, the close message, then OK in the confirmation popup when the screen asks for one. Returns once the process has ended or
// `timeoutMs` passed.
void CloseInstallerWindow(const RunningProgram& program, HWND window, DWORD timeoutMs = 30000);

// The text of a message box (its static text control).
std::wstring MessageBoxText(HWND box);
std::wstring QuoteArgument(const std::wstring& arg);

// Opens the installer's log in a folder of its own (or in `folder`) for the life of the object,
// so that a test can read back what the code under test logged.
class LogCapture {
 public:
  LogCapture();
  explicit LogCapture(const std::wstring& folder);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::wstring Text() const;
  bool Contains(const std::wstring& text) const { return Text().find(text) != std::wstring::npos; }
  size_t Count(const std::wstring& text) const;

 private:
  std::unique_ptr<ScratchDir> own_;  // removed after the log is closed
};

// Sets or reads the clipboard's CF_UNICODETEXT text.
bool SetClipboardText(const std::wstring& text);
std::wstring GetClipboardText();

// The installer's log files for a run whose TEMP was `tempDir` and install id `installId` (not the
// "_ISM.Log" files it hands to setups, nor the logs of stand-in setups beside them).
std::vector<std::wstring> InstallerLogFiles(const std::wstring& tempDir, const std::wstring& installId = L"zbtq2");
// The text of the newest of them (empty when none).
std::wstring ReadInstallerLog(const std::wstring& tempDir, const std::wstring& installId = L"zbtq2");

}  // namespace testing_support
