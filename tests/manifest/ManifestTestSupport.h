// Helpers shared by the manifest tests: a real log file to read lines back from, the real
// registry under throwaway keys, and a compact description of a step list.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "manifest/InstallStep.h"
#include "manifest/StepBuildContext.h"
#include "support/TestSupport.h"

namespace manifest_test {

struct LogRecord {
  std::wstring level;    // "Debug", "Info" or "Error"
  std::wstring message;  // exactly as written, without the line's own "\n"
};

// Opens the run's log in a scratch folder for the life of the object.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  // Closes the log and reads every line back from the file, checking each line's frame
  // ("Stub Installer [thread] [time] Level message\n").
  std::vector<LogRecord> records();
  std::vector<std::wstring> messages();
  bool contains(const std::wstring& level, const std::wstring& message);

 private:
  testing_support::ScratchDir dir_;
  bool open_ = false;
};

// Every expected record appears, in this order, among the log's records.
void ExpectLogged(const std::vector<LogRecord>& records, const std::vector<LogRecord>& expected);

// HKEY_LOCAL_MACHINE of this process redirected to a private key for the life of the object,
// for tests of the installer's fixed registry locations (other tests run beside this one).
class PrivateLocalMachine {
 public:
  PrivateLocalMachine();
  ~PrivateLocalMachine();
  bool ok() const { return ok_; }

 private:
  std::wstring path_;
  bool ok_ = false;
};

// A unique key path below HKLM\SOFTWARE\TavoTests, deleted with the object.
class ScratchRegKey {
 public:
  ScratchRegKey();
  ~ScratchRegKey();
  const std::wstring& path() const { return path_; }
  std::wstring operator/(const std::wstring& sub) const { return path_ + L"\\" + sub; }

 private:
  std::wstring path_;
};

bool SetRegString(HKEY root, const std::wstring& path, const std::wstring& name, const std::wstring& value);
bool SetRegDword(HKEY root, const std::wstring& path, const std::wstring& name, DWORD value);

// A file the build puts beside the test program (test DLLs, test tools).
std::wstring BesideTestProgram(const std::wstring& name);

// Files put into the system folders for the life of the object. Written with the file-system
// redirection off, so that "system32" is the native system folder, as the runtime check sees it.
class SystemFolderFiles {
 public:
  ~SystemFolderFiles();
  bool copy(const std::wstring& from, const std::wstring& to);
  bool write(const std::wstring& to, const std::string& bytes);

 private:
  std::vector<std::wstring> paths_;
};

// The folder of CSIDL_SYSTEM or CSIDL_SYSTEMX86.
std::wstring SystemFolder(int csidl);

// "8:VC 12:VC 9:Hub 13:Hub 14": each step's type and the display name of its record.
std::wstring StepSummary(const StepList& steps);

// Writes an INI text as UTF-16LE with a byte-order mark.
bool WriteIniFile(const std::wstring& path, const std::wstring& text);

// A context for a 64-bit Windows 7 machine whose folders live in `dir`: working folder
// "<dir>\work", local folder "<dir>\local" (both created), setup log "<dir>\work\setup_ISM.Log".
StepBuildContext TestContext(const testing_support::ScratchDir& dir);

}  // namespace manifest_test
