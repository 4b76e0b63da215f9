/*
 * Helpers for the install-driver end-to-end tests: they copy the fake setup into a folder, read
 * back the command lines it logged, build an install item as JSON text, and run the test hub
 * against the installer, parsing its tab-separated event file. ProcessesBelow matches process
 * images against a folder in long-path form, and EndProcessesBelow uses it to close and then
 * terminate leftovers. SetSharedValue and SharedValue read and write DWORDs under one HKLM key.
 */
#include "DriverTestSupport.h"

#include <windows.h>
#include <tlhelp32.h>
#include <wincrypt.h>

#include <sstream>

#include "common/StringUtil.h"

namespace driver_test {

using namespace testing_support;

// Returns an empty string if any CryptoAPI step fails; otherwise each digest byte becomes two
// lower-case hex digits, high nibble first (0x3A gives "3a"), 32 characters in all.
std::string Md5Of(const std::string& bytes) {
  HCRYPTPROV provider = 0;
  HCRYPTHASH hash = 0;
  std::string text;
  if (CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
    if (CryptCreateHash(provider, CALG_MD5, 0, 0, &hash)) {
      BYTE digest[16];
      DWORD size = sizeof(digest);
      if (CryptHashData(hash, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), 0) &&
          CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0)) {
        static const char kHex[] = "0123456789abcdef";
        for (BYTE b : digest) {
          text += kHex[b >> 4];
          text += kHex[b & 15];
        }
      }
      // The hash belongs to the provider, so it is destroyed before the context is released.
      CryptDestroyHash(hash);
    }
    CryptReleaseContext(provider, 0);
  }
  return text;
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  // The first call, with no output buffer, measures the byte count; an explicit length means no
  // terminating null is counted in n.
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Only backslash and double quote get a backslash before them: C:\a"b becomes C:\\a\"b.
std::string JsonEscape(const std::wstring& text) {
  std::string out;
  for (char c : Utf8(text)) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::wstring PlaceFakeSetup(const std::wstring& folder, const std::wstring& name) {
  std::wstring path = folder + L"\\" + name;
  // FALSE lets the copy replace a file already at that path.
  CopyFileW(BuildPath(L"tests\\e2e\\fake-setup.exe").c_str(), path.c_str(), FALSE);
  return path;
}

std::vector<std::wstring> FakeSetupRuns(const std::wstring& setupPath) {
  // The fake setup logs to "<path>.log", one command line per line; a leading UTF-8 byte-order
  // mark is dropped so the first run does not begin with it.
  std::string bytes = ReadFileBytes(setupPath + L".log");
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  std::vector<std::wstring> runs;
  std::istringstream in(bytes);
  for (std::string line; std::getline(in, line);) {
    int n = MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), w.data(), n);
    runs.push_back(w);
  }
  return runs;
}

std::wstring SetupItem(const std::wstring& id, const std::wstring& setupPath, const std::wstring& displayName,
                       const std::wstring& parameter, const std::wstring& extraMembers) {
  // With no backslash, npos + 1 wraps to 0 and the whole path is the file name.
  std::wstring fileName = setupPath.substr(setupPath.find_last_of(L'\\') + 1);
  std::wstring escapedPath;
  // Only the url value has its backslashes doubled; every other value is inserted unchanged.
  for (wchar_t c : setupPath) {
    if (c == L'\\') escapedPath += L"\\\\";
    else escapedPath.push_back(c);
  }
  // For id a, path C:\t\SetupA.exe, name Tavo Alpha and parameter /q: filename "SetupA.exe", url
  // "C:\\t\\SetupA.exe", mainfile "Tavo Alpha.exe"; extraMembers goes in raw before the closing
  // brace, so it must start with a comma.
  return L"{\"id\":\"" + id + L"\",\"uninstallid\":\"" + displayName + L"\",\"filename\":\"" + fileName +
         L"\",\"url\":\"" + escapedPath + L"\",\"displayname\":\"" + displayName + L"\",\"mainfile\":\"" +
         displayName + L".exe\",\"parameter\":\"" + parameter + L"\"" + extraMembers + L"}";
}

std::vector<HubEvent> RunHub(const std::wstring& tempDir, const std::vector<std::string>& script, unsigned timeoutMs) {
  std::wstring scriptPath = tempDir + L"\\hub-script.txt";
  std::wstring eventsPath = tempDir + L"\\hub-events.txt";
  std::string text;
  for (const auto& line : script) text += line + "\n";
  WriteFileBytes(scriptPath, text);

  RunOptions options;
  options.exe = BuildPath(L"tools\\testhub\\tavo-test-hub.exe");
  options.tempDir = tempDir;
  // The runner waits 15 s longer than the hub's own --timeout, leaving the hub room to reach its
  // limit first.
  options.timeoutMs = timeoutMs + 15000;
  RunProgram({L"--installer", InstallerExePath(), L"--events", eventsPath, L"--script", scriptPath, L"--timeout",
              std::to_wstring(timeoutMs)},
             options);

  std::vector<HubEvent> events;
  std::istringstream in(ReadFileBytes(eventsPath));
  // A line is code, tab, text; without a tab, substr(0, npos) makes the whole line the code and
  // the text stays empty.
  for (std::string line; std::getline(in, line);) {
    size_t tab = line.find('\t');
    events.push_back({line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1)});
  }
  return events;
}

namespace {

std::wstring LongPath(const std::wstring& path) {
  wchar_t buffer[1024];
  DWORD n = GetLongPathNameW(path.c_str(), buffer, 1024);
  // Falls back to the input when the call fails (0) or the name needs 1024 or more characters.
  return n > 0 && n < 1024 ? std::wstring(buffer, n) : path;
}

}  // namespace

std::vector<DWORD> ProcessesBelow(const std::wstring& folder) {
  std::vector<DWORD> found;
  // The trailing backslash keeps C:\temp2\x.exe from matching folder C:\temp.
  const std::wstring prefix = LongPath(folder) + L"\\";
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (!process) continue;
    wchar_t image[1024];
    DWORD size = 1024;
    if (QueryFullProcessImageNameW(process, 0, image, &size) && StartsWithNoCase(LongPath(image), prefix))
      found.push_back(entry.th32ProcessID);
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  return found;
}

namespace {

// Returning TRUE keeps EnumWindows going, so every top-level window of pid is asked to close.
BOOL CALLBACK CloseWindowsOf(HWND window, LPARAM pid) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == static_cast<DWORD>(pid)) PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

}  // namespace

void EndProcessesBelow(const std::wstring& folder) {
  for (DWORD pid : ProcessesBelow(folder)) {
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
    if (!process) continue;
    EnumWindows(CloseWindowsOf, static_cast<LPARAM>(pid));
    // After 30 s for a graceful exit, the process is terminated with code 1; the second wait gives
    // it up to 10 s to be gone before the handle closes.
    if (WaitForSingleObject(process, 30000) != WAIT_OBJECT_0) TerminateProcess(process, 1);
    WaitForSingleObject(process, 10000);
    CloseHandle(process);
  }
}

namespace {
const wchar_t kSharedKey[] = L"Software\\Tavo\\Tavo 10\\Shared";
}

void SetSharedValue(const wchar_t* name, DWORD value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSharedKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
  RegCloseKey(key);
}

bool SharedValue(const wchar_t* name, DWORD& value) {
  DWORD size = sizeof(value);
  // RRF_RT_REG_DWORD makes a value of any other type count as a failure.
  return RegGetValueW(HKEY_LOCAL_MACHINE, kSharedKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size) == ERROR_SUCCESS;
}

}  // namespace driver_test
