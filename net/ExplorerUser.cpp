// The "Internet Settings" of the current account and of the desktop shell's user. An elevated
// installer started from another administrator account must still honour the proxy of the
// user sitting at the desktop, whose hive is reachable under HKEY_USERS by that user's SID.
#include <windows.h>
#include <sddl.h>

#include <mutex>
#include <vector>

#include "common/UniqueHandle.h"
#include "net/ProxyResolver.h"

namespace {

const wchar_t kInternetSettings[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr DWORD kValueBufferBytes = 4096;

// When g_shellSource is set, it replaces GetShellWindow as the source of the desktop shell's
// window. The lock guards the setter and every read.
std::mutex g_shellSourceLock;
std::function<HWND()> g_shellSource;

HWND ShellWindow() {
  std::lock_guard<std::mutex> lock(g_shellSourceLock);
  return g_shellSource ? g_shellSource() : ::GetShellWindow();
}

// Goes from the shell window to its process, then to that process's token, then to the token
// user's SID as a string. Any step that fails returns an empty string, so callers cannot tell "no
// shell window" from "unreadable token".
std::wstring ShellUserSid() {
  HWND shell = ShellWindow();
  if (!shell) return {};
  DWORD pid = 0;
  ::GetWindowThreadProcessId(shell, &pid);
  if (!pid) return {};
  UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return {};
  UniqueHandle token;
  if (!::OpenProcessToken(process.get(), TOKEN_QUERY, token.receive())) return {};
  // This first call only learns the size that the TokenUser data needs.
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<BYTE> buffer(size);
  if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
  // The returned wstring is built from `text` before `owner` frees the LocalAlloc'd string.
  UniqueLocalMem owner(text);
  return text;
}

// Reads one REG_SZ value into a 4096-byte buffer. A value that does not fit fails with
// RegGetValueW's status and leaves `value` empty. An empty path reads the value from `root`
// itself.
LONG ReadSettingString(HKEY root, const std::wstring& path, const wchar_t* name, std::wstring& value) {
  wchar_t buffer[kValueBufferBytes / sizeof(wchar_t)] = {};
  DWORD size = sizeof(buffer);
  LONG status = ::RegGetValueW(root, path.empty() ? nullptr : path.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size);
  value.clear();
  if (status == ERROR_SUCCESS) value = buffer;
  return status;
}

}  // namespace

void SetShellWindowSourceForTesting(std::function<HWND()> source) {
  std::lock_guard<std::mutex> lock(g_shellSourceLock);
  g_shellSource = std::move(source);
}

// Gives a path relative to HKEY_USERS, such as "<SID>\Software\...\Internet Settings", or an empty
// string when no shell user is found.
std::wstring ExplorerUserKey() {
  std::wstring sid = ShellUserSid();
  if (sid.empty()) return {};
  return sid + L"\\" + kInternetSettings;
}

bool ReadCurrentUserInternetSetting(const wchar_t* name, std::wstring& value, LONG& status) {
  status = ReadSettingString(HKEY_CURRENT_USER, kInternetSettings, name, value);
  return status == ERROR_SUCCESS && !value.empty();
}

bool ReadExplorerUserInternetSetting(const wchar_t* name, std::wstring& value, LONG& status) {
  value.clear();
  std::wstring key = ExplorerUserKey();
  UniqueRegKey opened;
  // An empty key and a key that cannot be opened both give the same status, so callers cannot tell
  // them apart.
  if (key.empty() || ::RegOpenKeyExW(HKEY_USERS, key.c_str(), 0, KEY_READ, opened.receive()) != ERROR_SUCCESS) {
    status = ERROR_INVALID_DATA;  // 13: there is no explorer user's key to read from
    return false;
  }
  status = ReadSettingString(opened.get(), L"", name, value);
  return status == ERROR_SUCCESS && !value.empty();
}

std::wstring ExplorerUserManualProxy() {
  std::wstring key = ExplorerUserKey();
  if (key.empty()) return {};
  DWORD enable = 0;
  DWORD size = sizeof(enable);
  if (::RegGetValueW(HKEY_USERS, key.c_str(), L"ProxyEnable", RRF_RT_REG_DWORD, nullptr, &enable, &size) !=
      ERROR_SUCCESS) {
    return {};
  }
  std::wstring server;
  if (ReadSettingString(HKEY_USERS, key, L"ProxyServer", server) != ERROR_SUCCESS) return {};
  // A proxy counts only when both values can be read, ProxyEnable is non-zero and ProxyServer is
  // not empty.
  if (enable == 0 || server.empty()) return {};
  return ParseManualProxyServer(server);
}
