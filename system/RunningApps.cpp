/*
 * Finds and stops running suite programs. A process counts as one when two things hold: its first
 * module's base name is in table_, and that file's version resource has kBrand in its company
 * name. BuildTable fills table_ from kSuiteExecutables and must run before any check. Scan records
 * matching names in running_ for NameAt and CloseChrome. StopSpecialApplications asks some
 * programs to stop through their own command line, and TerminateSuiteApplications ends matches
 * outright. Each pass walks a fresh process snapshot.
 */
#include "system/RunningApps.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <cstring>

#include "common/InstallLog.h"
#include "common/StringUtil.h"
#include "common/UniqueHandle.h"
#include "resources/ProductCatalog.h"
#include "system/FileHelpers.h"

namespace {

// At most this many process ids are taken from one snapshot; later processes are not examined.
constexpr size_t kProcessIdLimit = 2048;
constexpr DWORD kScanAccess = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_TERMINATE;
const wchar_t kBrand[] = L"TAVO";
const wchar_t kConveyor[] = L"Conveyor.exe";
const wchar_t kLantern[] = L"Lantern.exe";

// Only a to z change, so the brand search ignores case for ASCII letters alone.
std::wstring UpperAscii(std::wstring text) {
  for (wchar_t& c : text)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  return text;
}

// The base name of the process's first module; empty when its modules cannot be listed.
std::wstring FirstModuleName(HANDLE process, HMODULE& module) {
  DWORD needed = 0;
  module = nullptr;
  // A one-entry buffer receives only the first module, which is the executable image.
  if (!::EnumProcessModules(process, &module, sizeof(module), &needed) || !module) return L"";
  wchar_t name[MAX_PATH] = {};
  if (!::GetModuleBaseNameW(process, module, name, MAX_PATH)) return L"";
  return name;
}

bool ReadVersionBlock(const std::wstring& path, std::vector<BYTE>& block) {
  DWORD ignored = 0;
  DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
  // Zero means there is no version resource or the file could not be read.
  if (size == 0) return false;
  block.assign(size, 0);
  return ::GetFileVersionInfoW(path.c_str(), 0, size, block.data()) != FALSE;
}

bool TranslatedCompanyNameHasBrand(std::vector<BYTE>& block) {
  static const wchar_t* const kQueries[] = {
      L"\\StringFileInfo\\000004b0\\CompanyName", L"\\StringFileInfo\\040704b0\\CompanyName",
      L"\\StringFileInfo\\040904b0\\CompanyName", L"\\StringFileInfo\\040904e4\\CompanyName",
      L"\\StringFileInfo\\040C04b0\\CompanyName"};
  // Translations are tried in this order, and the first that yields a non-empty value decides;
  // later ones are not consulted even when that value lacks kBrand.
  for (const wchar_t* query : kQueries) {
    void* value = nullptr;
    UINT length = 0;
    if (!::VerQueryValueW(block.data(), query, &value, &length) || length == 0 || !value) continue;
    // The length counts characters; a hostile block cannot make it reach past its own end.
    const wchar_t* text = static_cast<const wchar_t*>(value);
    const BYTE* end = block.data() + block.size();
    size_t available = static_cast<size_t>(end - reinterpret_cast<const BYTE*>(text)) / sizeof(wchar_t);
    // A value starting 10 bytes before the block's end gives `available` 5, so at most 5
    // characters are copied even if `length` says 20.
    std::wstring company(text, std::min<size_t>(length, available));
    return UpperAscii(company).find(kBrand) != std::wstring::npos;
  }
  return false;
}

bool FixedFileVersion(const std::wstring& path, WORD (&parts)[4]) {
  std::vector<BYTE> block;
  if (!ReadVersionBlock(path, block)) return false;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed ||
      length < sizeof(VS_FIXEDFILEINFO))
    return false;
  // dwFileVersionMS 0x00030008 and dwFileVersionLS 0x0002000F give 3.8.2.15.
  parts[0] = HIWORD(fixed->dwFileVersionMS);
  parts[1] = LOWORD(fixed->dwFileVersionMS);
  parts[2] = HIWORD(fixed->dwFileVersionLS);
  parts[3] = LOWORD(fixed->dwFileVersionLS);
  return true;
}

std::wstring FullImagePath(HANDLE process) {
  wchar_t path[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  // On success `size` is the number of characters written, so the string holds exactly the path. A
  // longer image path makes the call fail and yields empty.
  if (!::QueryFullProcessImageNameW(process, 0, path, &size)) return L"";
  return std::wstring(path, size);
}

// Starts the stop command without waiting. The program is named separately from its quoted
// command line, so a path with blanks can never start a different program.
void StartStopCommand(const std::wstring& path, const std::wstring& baseName) {
  std::wstring logged = running_apps::StopCommandText(baseName, path);
  LogDebug(L"Exit Tavo Application = %s", logged.c_str());
  // `logged` starts with the bare path, so cutting path.size() characters leaves only the switch.
  // C:\A B\x.exe becomes "C:\A B\x.exe" /stop.
  std::wstring commandLine = L"\"" + path + L"\"" + logged.substr(path.size());
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  // CreateProcessW may write into its command line, hence the mutable buffer. Both handles are
  // closed at once, and the program is not waited for.
  if (::CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &info)) {
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
  }
}

}  // namespace

namespace running_apps {

bool RawCompanyNameHasBrand(const std::vector<BYTE>& block) {
  static const wchar_t kKey[] = L"Compan";
  const size_t keyBytes = 12;
  // The key is the UTF-16 bytes of 6 characters, compared at every byte offset, aligned or not.
  // The loop bound keeps each 12-byte compare inside the block.
  for (size_t offset = 0; block.size() > offset + 12; ++offset) {
    if (std::memcmp(block.data() + offset, kKey, keyBytes) != 0) continue;
    // "CompanyName" with its terminator (24 bytes), 2 bytes of padding, then the value.
    size_t value = offset + 26;
    // Only the first occurrence of the key is judged. kBrand must appear within its first 7 value
    // characters (14 bytes), and a block too short for them fails.
    if (value + 14 > block.size()) return false;
    std::wstring head(7, L'\0');
    std::memcpy(&head[0], block.data() + value, 14);
    return UpperAscii(head).find(kBrand) != std::wstring::npos;
  }
  return false;
}

bool ShouldStop(const std::wstring& baseName, WORD major, WORD minor, WORD build, WORD revision) {
  // These names are stopped whatever their version; names not handled below are never stopped.
  if (EqualsNoCase(baseName, kConveyor) || EqualsNoCase(baseName, L"Keel.exe")) return true;
  auto atLeast = [&](WORD maj, WORD min, WORD bld, WORD rev) {
    return major > maj || (major == maj && minor > min) || (major == maj && minor == min && build >= bld) ||
           (major == maj && minor == min && build < bld && revision >= rev);
  };
  if (EqualsNoCase(baseName, kLantern) || EqualsNoCase(baseName, L"Atrium.exe")) return atLeast(3, 8, 2, 15);
  if (EqualsNoCase(baseName, L"Morrow.exe")) return atLeast(19, 2, 4, 9);
  return false;
}

std::wstring StopCommandText(const std::wstring& baseName, const std::wstring& path) {
  // The text always begins with the path, which StartStopCommand relies on when it puts a quoted
  // path in its place.
  return path + (EqualsNoCase(baseName, kLantern) ? L" /stopMediaServer" : L" /stop");
}

std::vector<DWORD> SnapshotProcessIds(size_t limit, bool* chromeSeen) {
  std::vector<DWORD> ids;
  UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return ids;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
    // This name test is exact and case-sensitive, and it runs for every entry, including those
    // past the limit.
    if (chromeSeen && std::wcscmp(entry.szExeFile, L"chrome.exe") == 0) *chromeSeen = true;
    // Ids past the buffer's end are ignored rather than stored out of bounds.
    if (entry.th32ProcessID != 0 && ids.size() < limit) ids.push_back(entry.th32ProcessID);
  }
  return ids;
}

}  // namespace running_apps

void RunningAppCheck::BuildTable() {
  for (const wchar_t* row : kSuiteExecutables) table_.push_back(row);
}

bool RunningAppCheck::EnableDebugPrivilege() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &raw)) return false;
  UniqueHandle token(raw);
  TOKEN_PRIVILEGES privileges = {};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (!::LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &privileges.Privileges[0].Luid)) return false;
  if (!::AdjustTokenPrivileges(token.get(), FALSE, &privileges, sizeof(privileges), nullptr, nullptr)) return false;
  // AdjustTokenPrivileges also succeeds when the privilege is not held, leaving
  // ERROR_NOT_ALL_ASSIGNED; only ERROR_SUCCESS counts as enabled.
  return ::GetLastError() == ERROR_SUCCESS;
}

void RunningAppCheck::Scan() {
  // Both results are reset so they describe this scan alone. A name running in two processes is
  // recorded twice.
  running_.clear();
  chromeRunning_ = false;
  for (DWORD id : running_apps::SnapshotProcessIds(kProcessIdLimit, &chromeRunning_)) {
    UniqueHandle process(::OpenProcess(kScanAccess, TRUE, id));
    if (!process) continue;
    HMODULE module = nullptr;
    std::wstring name = FirstModuleName(process.get(), module);
    if (name.empty()) continue;
    if (IsSuiteApplication(process.get(), module, name)) running_.push_back(name);
  }
}

std::wstring RunningAppCheck::NameAt(size_t index) const {
  return index < running_.size() ? running_[index] : std::wstring();
}

bool RunningAppCheck::IsSuiteApplication(HANDLE process, HMODULE module, const std::wstring& baseName) const {
  if (!process || !module) return false;
  bool inTable = false;
  for (const std::wstring& row : table_) {
    if (EqualsNoCase(row, baseName)) {
      inTable = true;
      break;
    }
  }
  // A name outside table_ is refused before any file is read, without logging.
  if (!inTable) return false;

  wchar_t path[MAX_PATH] = {};
  std::vector<BYTE> block;
  // Either scan of the version block finding kBrand is enough.
  if (::GetModuleFileNameExW(process, module, path, MAX_PATH) && path[0] && ReadVersionBlock(path, block)) {
    if (running_apps::RawCompanyNameHasBrand(block) || TranslatedCompanyNameHasBrand(block)) return true;
  }
  LogDebug(L"Check is Tavo application failed: %s", baseName.c_str());
  return false;
}

void RunningAppCheck::StopSpecialApplications() const {
  for (DWORD id : running_apps::SnapshotProcessIds(kProcessIdLimit, nullptr)) {
    // The image path needs only limited rights. The fuller handle opened next may be empty; that
    // leaves `name` empty and makes IsSuiteApplication refuse.
    UniqueHandle limited(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, id));
    if (!limited) continue;
    std::wstring path = FullImagePath(limited.get());
    if (path.empty()) continue;
    UniqueHandle process(::OpenProcess(kScanAccess, FALSE, id));
    HMODULE module = nullptr;
    std::wstring name = process ? FirstModuleName(process.get(), module) : L"";
    // kConveyor is matched by the end of the full path, which must be longer than its 12
    // characters, and it gets no version test.
    if (path.size() > 12 && EndsWithNoCase(path, kConveyor)) {
      LogDebug(L"Found transfer application");
      // The installer runs elevated: a program is started only when its publisher is the
      // maker, whatever its version.
      if (IsSuiteApplication(process.get(), module, kConveyor)) StartStopCommand(path, kConveyor);
      continue;
    }
    if (name.empty()) continue;
    if (!EqualsNoCase(name, kLantern) && !EqualsNoCase(name, L"Atrium.exe") && !EqualsNoCase(name, L"Morrow.exe") &&
        !EqualsNoCase(name, L"Keel.exe"))
      continue;
    WORD version[4] = {};
    // A file without a fixed version is left running.
    if (!FixedFileVersion(path, version)) continue;
    if (!running_apps::ShouldStop(name, version[0], version[1], version[2], version[3])) continue;
    if (!IsSuiteApplication(process.get(), module, name)) continue;
    StartStopCommand(path, name);
  }
}

void RunningAppCheck::TerminateSuiteApplications() const {
  for (DWORD id : running_apps::SnapshotProcessIds(kProcessIdLimit, nullptr)) {
    UniqueHandle process(::OpenProcess(kScanAccess | SYNCHRONIZE, FALSE, id));
    if (!process) continue;
    HMODULE module = nullptr;
    std::wstring name = FirstModuleName(process.get(), module);
    if (name.empty() || !IsSuiteApplication(process.get(), module, name)) continue;
    // Each match is ended with exit code 0 and given up to 1 second to go. Neither result is
    // checked, so the loop moves on regardless.
    LogDebug(L"Terminal Tavo Application = %s", name.c_str());
    ::TerminateProcess(process.get(), 0);
    ::WaitForSingleObject(process.get(), 1000);
  }
}

void RunningAppCheck::CloseChrome() const {
  for (const std::wstring& name : running_) {
    // Only a name that the last Scan put into running_ counts. The command runs once, and is
    // waited for, however many such entries there are.
    if (name == L"chrome.exe") {
      RunCommand(L"TASKKILL /IM CHROME.EXE >nul 2>&1", true);
      return;
    }
  }
}
