/*
 * Test helpers for manifest tests on Windows. They stage files in system folders with WOW64 file
 * redirection off and delete them on destruction, capture the install log and parse it back into
 * level/message records, and redirect HKEY_LOCAL_MACHINE to a per-test key under
 * HKEY_CURRENT_USER. They also write registry values, summarize step lists, write UTF-16 INI files
 * and build a step context inside a scratch directory. Names built from the current test, the
 * process id and the tick count keep registry keys apart between tests.
 */
#include "ManifestTestSupport.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <regex>

#include "common/InstallLog.h"

namespace manifest_test {

namespace {

// Builds a name like "Suite.Test-4120-93811". Slashes from parameterized test names become
// underscores so the result stays a single registry key name. Outside a running test the prefix is
// "test". Widening copies each char value as is, so only ASCII names come through unchanged.
std::wstring UniqueName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "test";
  std::wstring wide(name.begin(), name.end());
  for (wchar_t& c : wide) {
    if (c == L'/' || c == L'\\') c = L'_';
  }
  return wide + L"-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(::GetTickCount());
}

// Scoped guard that turns off WOW64 file system redirection, so a 32-bit test process reaches the
// real system folder; the destructor restores the saved state.
class NoFsRedirection {
 public:
  NoFsRedirection() { ::Wow64DisableWow64FsRedirection(&old_); }
  ~NoFsRedirection() { ::Wow64RevertWow64FsRedirection(old_); }

 private:
  PVOID old_ = nullptr;
};

}  // namespace

std::wstring BesideTestProgram(const std::wstring& name) {
  wchar_t path[MAX_PATH] = {};
  DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring exe(path, n);
  // If the path has no backslash, find_last_of gives npos and npos + 1 wraps to 0, so the result
  // is just the bare name.
  return exe.substr(0, exe.find_last_of(L'\\') + 1) + name;
}

SystemFolderFiles::~SystemFolderFiles() {
  NoFsRedirection off;
  for (const std::wstring& path : paths_) ::DeleteFileW(path.c_str());
}

bool SystemFolderFiles::copy(const std::wstring& from, const std::wstring& to) {
  NoFsRedirection off;
  // The path is recorded before copying, so the destructor also tries to delete it when the copy
  // failed.
  paths_.push_back(to);
  return ::CopyFileW(from.c_str(), to.c_str(), FALSE) != FALSE;
}

bool SystemFolderFiles::write(const std::wstring& to, const std::string& bytes) {
  NoFsRedirection off;
  paths_.push_back(to);
  return testing_support::WriteFileBytes(to, bytes);
}

std::wstring SystemFolder(int csidl) {
  wchar_t folder[MAX_PATH] = {};
  // EXPECT rather than ASSERT, so on failure the test goes on with an empty folder string.
  EXPECT_EQ(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, folder), S_OK);
  return folder;
}

// open_ makes the log close exactly once, either in records() or in the destructor.
LogCapture::LogCapture() : dir_(L"log") { open_ = InstallLog::OpenLogFile(dir_.path()); }

LogCapture::~LogCapture() {
  if (open_) InstallLog::CloseLogFile();
}

// Closes the log first so its content is complete; anything logged after the first call is not
// captured. The text is split at each "\nStub Installer [", so a message spanning several lines
// stays one record. Each record must match the frame, and its message is whatever follows the
// level word and space.
std::vector<LogRecord> LogCapture::records() {
  if (open_) {
    InstallLog::CloseLogFile();
    open_ = false;
  }
  std::wstring text = testing_support::ReadUtf16File(InstallLog::LogFilePath());
  static const std::wregex frame(
      L"^Stub Installer \\[\\d+\\] \\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] (Debug|Info|Error) ");
  const std::wstring start = L"\nStub Installer [";
  std::vector<LogRecord> records;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = text.find(start, pos);
    // Taking next + 1 keeps the line feed with the current record and starts the next one at
    // "Stub". The last record runs to the end of the text and must still end in a line feed.
    size_t end = next == std::wstring::npos ? text.size() : next + 1;
    std::wstring line = text.substr(pos, end - pos);
    EXPECT_FALSE(line.empty() || line.back() != L'\n') << "line without its line feed";
    if (!line.empty() && line.back() == L'\n') line.pop_back();
    std::wsmatch match;
    if (!std::regex_search(line, match, frame)) {
      ADD_FAILURE() << "badly framed log line";
    } else {
      records.push_back({match[1].str(), line.substr(match.length(0))});
    }
    pos = end;
  }
  return records;
}

std::vector<std::wstring> LogCapture::messages() {
  std::vector<std::wstring> out;
  for (const LogRecord& record : records()) out.push_back(record.message);
  return out;
}

bool LogCapture::contains(const std::wstring& level, const std::wstring& message) {
  for (const LogRecord& record : records()) {
    if (record.level == level && record.message == message) return true;
  }
  return false;
}

// Passes when expected appears in order within records, gaps allowed: records A,B,C with expected
// A,C pass, expected C,A fail at A. Only the first missing record is reported.
void ExpectLogged(const std::vector<LogRecord>& records, const std::vector<LogRecord>& expected) {
  size_t next = 0;
  for (const LogRecord& record : records) {
    if (next < expected.size() && record.level == expected[next].level && record.message == expected[next].message) {
      ++next;
    }
  }
  if (next < expected.size()) {
    ADD_FAILURE() << "not logged: " << testing::PrintToString(expected[next].level) << " "
                  << testing::PrintToString(expected[next].message);
  }
}

// Every HKLM access by this process is redirected into a private key under HKCU, so tests need no
// admin rights. ok_ stays false if creating the key or the override fails.
PrivateLocalMachine::PrivateLocalMachine() : path_(L"Software\\TavoTests\\HKLM-" + UniqueName()) {
  HKEY key = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return;
  }
  ok_ = ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, key) == ERROR_SUCCESS;
  ::RegCloseKey(key);
}

PrivateLocalMachine::~PrivateLocalMachine() {
  ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
  ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
  ::RegDeleteKeyW(HKEY_CURRENT_USER, path_.c_str());
}

ScratchRegKey::ScratchRegKey() : path_(L"SOFTWARE\\TavoTests\\" + UniqueName()) {}

ScratchRegKey::~ScratchRegKey() {
  ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, path_.c_str());
  ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, path_.c_str());
}

bool SetRegString(HKEY root, const std::wstring& path, const std::wstring& name, const std::wstring& value) {
  HKEY key = nullptr;
  if (::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  // The size counts the terminating null, so "abc" is stored as 8 bytes.
  LONG rc = ::RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

bool SetRegDword(HKEY root, const std::wstring& path, const std::wstring& name, DWORD value) {
  HKEY key = nullptr;
  if (::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  LONG rc = ::RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
  ::RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

std::wstring StepSummary(const StepList& steps) {
  std::wstring out;
  for (const InstallStep& step : steps) {
    if (!out.empty()) out += L" ";
    // Each step is its numeric type plus ":name", preferring the download display name, e.g.
    // "3:Foo 5".
    out += std::to_wstring(static_cast<int>(step.type));
    const std::wstring& name =
        step.download_data.DisplayName.empty() ? step.install_data.DisplayName : step.download_data.DisplayName;
    if (!name.empty()) out += L":" + name;
  }
  return out;
}

bool WriteIniFile(const std::wstring& path, const std::wstring& text) {
  // The FF FE byte order mark marks UTF-16 little-endian; each character is written low byte
  // first.
  std::string bytes = "\xFF\xFE";
  for (wchar_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>((c >> 8) & 0xFF));
  }
  return testing_support::WriteFileBytes(path, bytes);
}

// Fixed 64-bit Windows 7 context whose work and local folders exist before it is returned.
StepBuildContext TestContext(const testing_support::ScratchDir& dir) {
  StepBuildContext context;
  context.is64BitWindows = true;
  context.windowsVersion = L"7";
  context.workingFolder = dir / L"work";
  context.localFolder = dir / L"local";
  context.setupLogPath = dir / L"work\\setup_ISM.Log";
  testing_support::CreateFolders(context.workingFolder);
  testing_support::CreateFolders(context.localFolder);
  return context;
}

}  // namespace manifest_test
