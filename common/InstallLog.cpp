#include "common/InstallLog.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "common/FileBasics.h"
#include "common/TextConvert.h"
#include "common/UniqueHandle.h"

namespace {

// Open and close happen on the UI thread, but detached threads (the settings request) may log at
// any time, also after the close: the lock keeps a write from using a handle closed meanwhile,
// whose value may already name another file.
SRWLOCK g_lock = SRWLOCK_INIT;
UniqueHandle g_file;
bool g_open = false;
std::wstring g_path;
std::wstring g_timeText;
// The administrator chose the file: the usual one is not chosen.
bool g_chosen = false;

void WriteLine(const wchar_t* level, const wchar_t* format, va_list args) {
  if (!format) return;
  va_list counting;
  va_copy(counting, args);
  int length = _vscwprintf(format, counting);
  va_end(counting);
  if (length < 0) return;
  // Sized from the formatted length so that no message is ever cut.
  HANDLE heap = ::GetProcessHeap();
  auto* message = static_cast<wchar_t*>(::HeapAlloc(heap, HEAP_ZERO_MEMORY, (static_cast<size_t>(length) + 1) * sizeof(wchar_t)));
  if (!message) return;
  _vsnwprintf(message, static_cast<size_t>(length) + 1, format, args);
  message[length] = L'\0';

  wchar_t thread[32];
  _snwprintf(thread, 32, L"[%d]", static_cast<int>(::GetCurrentThreadId()));
  thread[31] = L'\0';
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  wchar_t stamp[32];
  _snwprintf(stamp, 32, L"[%04d-%02d-%02d %02d:%02d:%02d.%03d]", now.wYear, now.wMonth, now.wDay, now.wHour,
             now.wMinute, now.wSecond, now.wMilliseconds);
  stamp[31] = L'\0';

  std::wstring line = L"Stub Installer ";
  line.append(thread).append(L" ").append(stamp).append(L" ").append(level).append(L" ").append(message);
  line.append(L"\n");
  ::AcquireSRWLockShared(&g_lock);
  if (g_open) {
    DWORD written = 0;
    ::WriteFile(g_file.get(), line.data(), static_cast<DWORD>(line.size() * sizeof(wchar_t)), &written, nullptr);
  }
  ::ReleaseSRWLockShared(&g_lock);
  // A debug monitor shows each call as it comes: the line feed ends the line there too.
  ::OutputDebugStringW(line.c_str());
  ::HeapFree(heap, 0, message);
}

}  // namespace

#define TAVO_LOG_AT(level)            \
  va_list args;                       \
  va_start(args, format);             \
  WriteLine(level, format, args);     \
  va_end(args)

void LogDebug(const wchar_t* format, ...) { TAVO_LOG_AT(L"Debug"); }
void LogInfo(const wchar_t* format, ...) { TAVO_LOG_AT(L"Info"); }
void LogError(const wchar_t* format, ...) { TAVO_LOG_AT(L"Error"); }

namespace InstallLog {

std::wstring LogTimeText() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_s(&local, &now);
  wchar_t text[64] = {};
  std::wcsftime(text, 64, L"%y_%m_%d_%I-%M%p", &local);
  return text;
}

bool UseLogFile(const std::wstring& path, unsigned long& error) {
  // Appended to, so that a run started by this one (a relaunch, an update) loses nothing of its
  // lines, and shared for writing with such a run. FILE_APPEND_DATA puts every write at the end.
  UniqueHandle file(::CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    error = ::GetLastError();
    return false;
  }
  // A folder is no log file.
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(file.get(), &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = ERROR_DIRECTORY;
    return false;
  }
  CloseLogFile();
  ::AcquireSRWLockExclusive(&g_lock);
  g_path = path;
  g_timeText = LogTimeText();
  g_file = std::move(file);
  g_open = true;
  g_chosen = true;
  ::ReleaseSRWLockExclusive(&g_lock);
  return true;
}

bool OpenLogFile(const std::wstring& folder) {
  if (g_chosen && g_open) return true;
  std::wstring base = folder;
  if (!base.empty() && base.back() != L'\\') base.push_back(L'\\');
  g_timeText = LogTimeText();
  std::wstring path = base + g_timeText + L".Log";
  for (int n = 1; FileExists(path); ++n) path = base + g_timeText + L"-" + std::to_wstring(n) + L".Log";
  UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  const bool opened = file.valid();
  CloseLogFile();
  ::AcquireSRWLockExclusive(&g_lock);
  g_path = path;
  g_file = std::move(file);
  // Kept even when invalid: later writes then simply fail.
  g_open = true;
  ::ReleaseSRWLockExclusive(&g_lock);
  return opened;
}

void CloseLogFile() {
  // Closed outside the lock, when `file` goes.
  UniqueHandle file;
  ::AcquireSRWLockExclusive(&g_lock);
  file = std::move(g_file);
  g_open = false;
  ::ReleaseSRWLockExclusive(&g_lock);
}

std::wstring LogFilePath() { return g_path; }

std::wstring SetupLogFilePath() {
  if (g_path.empty()) return {};
  return g_path.substr(0, g_path.find_last_of(L'\\') + 1) + g_timeText + L"_ISM.Log";
}

}  // namespace InstallLog
