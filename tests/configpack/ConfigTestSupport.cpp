/*
 * Implements the configuration package test helpers: locating and copying the built packages,
 * reading, writing and deleting registry keys through the Win32 registry calls, exporting keys by
 * running reg.exe from the system folder into a scratch folder, polling a condition, and picking
 * command lines out of captured log text. The functions share no state, and each registry helper
 * opens or creates its own key handle and closes it before returning.
 */
#include "ConfigTestSupport.h"

#include <cstdio>

#include "support/TestSupport.h"

namespace configpack_test {

using namespace testing_support;

namespace {

std::wstring SystemFolder() {
  wchar_t folder[MAX_PATH] = {};
  UINT n = ::GetSystemDirectoryW(folder, MAX_PATH);
  // On failure GetSystemDirectoryW returns 0, so the result is then an empty string.
  return std::wstring(folder, n);
}

}  // namespace

std::wstring BuiltPackage(const std::wstring& leaf) { return BuildPath(L"tests\\configpack\\packages\\" + leaf); }

std::wstring PlacePackage(const std::wstring& leaf, const std::wstring& folder, const std::wstring& name) {
  std::wstring target = folder + L"\\" + name;
  ::CopyFileW(BuiltPackage(leaf).c_str(), target.c_str(), FALSE);
  return target;
}

std::string ExportKeys(const std::vector<std::wstring>& keys) {
  ScratchDir scratch(L"regexport");
  std::string all;
  int index = 0;
  for (const std::wstring& key : keys) {
    std::wstring file = scratch / (L"export" + std::to_wstring(index++) + L".reg");
    std::vector<std::wstring> args = {L"export"};
    std::wstring name = key;
    std::wstring view;
    // "HKLM\\SOFTWARE\\X /reg:64" splits into name "HKLM\\SOFTWARE\\X" and view "/reg:64"; space +
    // 1 drops the separating space.
    size_t space = key.find(L" /reg:");
    if (space != std::wstring::npos) {
      name = key.substr(0, space);
      view = key.substr(space + 1);
    }
    args.push_back(name);
    args.push_back(file);
    args.push_back(L"/y");
    if (!view.empty()) args.push_back(view);
    RunOptions options;
    options.exe = SystemFolder() + L"\\reg.exe";
    RunResult result = testing_support::RunProgram(args, options);
    std::string text = ReadFileBytes(file);
    // A process that did not start, a nonzero exit or an empty export file all read as "<key>:
    // absent", so a missing key still leaves a line in the result.
    if (!result.started || result.exitCode != 0 || text.empty()) {
      std::string narrow(key.begin(), key.end());
      all += narrow + ": absent\n";
    } else {
      all += text;
    }
  }
  return all;
}

bool KeyExists(HKEY root, const std::wstring& path, REGSAM view) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
  ::RegCloseKey(key);
  return true;
}

std::wstring ReadString(HKEY root, const std::wstring& path, const std::wstring& name, REGSAM view) {
  HKEY key = nullptr;
  // A missing key or value reads as "<missing>", which an empty string value can never be mistaken
  // for.
  if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return L"<missing>";
  wchar_t buffer[1024] = {};
  // One wchar_t is held back so the buffer keeps a terminating zero even when the value fills it;
  // RRF_RT_REG_SZ makes a value of another type fail.
  DWORD size = sizeof(buffer) - sizeof(wchar_t);
  LONG status = ::RegGetValueW(key, nullptr, name.c_str(), RRF_RT_REG_SZ, nullptr, buffer, &size);
  ::RegCloseKey(key);
  return status == ERROR_SUCCESS ? std::wstring(buffer) : L"<missing>";
}

bool ReadDword(HKEY root, const std::wstring& path, const std::wstring& name, DWORD& out, REGSAM view) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
  DWORD size = sizeof(out);
  LONG status = ::RegGetValueW(key, nullptr, name.c_str(), RRF_RT_REG_DWORD, nullptr, &out, &size);
  ::RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

bool SetString(HKEY root, const std::wstring& path, const std::wstring& name, const std::wstring& value) {
  HKEY key = nullptr;
  if (::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  // The byte count includes the terminator: "abc" gives (3 + 1) * 2 = 8 bytes.
  LONG status = ::RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

void DeleteKeyTree(HKEY root, const std::wstring& path, REGSAM view) {
  HKEY key = nullptr;
  // RegDeleteTreeW with a null subkey empties the opened key; RegDeleteKeyExW then removes the key
  // itself, and its ignored result is why a missing key raises no error.
  if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS | view, &key) == ERROR_SUCCESS) {
    ::RegDeleteTreeW(key, nullptr);
    ::RegCloseKey(key);
  }
  ::RegDeleteKeyExW(root, path.c_str(), view, 0);
}

bool WaitFor(const std::function<bool()>& done, DWORD timeoutMs) {
  // done() runs once more after the last sleep: with timeoutMs 250 it is checked at 0, 100, 200
  // and 300 ms; with 0 it is checked once.
  for (DWORD waited = 0;; waited += 100) {
    if (done()) return true;
    if (waited >= timeoutMs) return false;
    ::Sleep(100);
  }
}

std::vector<std::wstring> DecryptedLeftovers(const std::wstring& folder) { return ListFiles(folder, L"tavopack_*.json"); }

void PrintCommandLines(const std::wstring& logText) {
  static const wchar_t* const kMarks[] = {L"run cmd: ", L"start cmd: ", L"start regsvr32 ", L"uninstallMSI ",
                                          L"ShellExecuteEx Failed", L"Terminal Tavo Application", L"FirewallExceptionList"};
  size_t start = 0;
  while (start < logText.size()) {
    size_t end = logText.find(L'\n', start);
    if (end == std::wstring::npos) end = logText.size();
    std::wstring line = logText.substr(start, end - start);
    for (const wchar_t* mark : kMarks) {
      size_t at = line.find(mark);
      if (at == std::wstring::npos) continue;
      // Text after the first "] " is shown, dropping a bracketed prefix; trailing '\r' is trimmed
      // for CRLF logs, and break prints a line once even when several marks match.
      size_t level = line.find(L"] ");
      std::wstring shown = level == std::wstring::npos ? line : line.substr(level + 2);
      while (!shown.empty() && (shown.back() == L'\r' || shown.back() == L'\n')) shown.pop_back();
      std::printf("  command log: %s\n", std::string(shown.begin(), shown.end()).c_str());
      break;
    }
    start = end + 1;
  }
}

}  // namespace configpack_test
