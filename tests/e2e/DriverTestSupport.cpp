#include "DriverTestSupport.h"

#include <windows.h>

#include <sstream>

namespace driver_test {

using namespace testing_support;

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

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
  CopyFileW(BuildPath(L"tests\\e2e\\fake-setup.exe").c_str(), path.c_str(), FALSE);
  return path;
}

std::vector<std::wstring> FakeSetupRuns(const std::wstring& setupPath) {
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
  std::wstring fileName = setupPath.substr(setupPath.find_last_of(L'\\') + 1);
  std::wstring escapedPath;
  for (wchar_t c : setupPath) {
    if (c == L'\\') escapedPath += L"\\\\";
    else escapedPath.push_back(c);
  }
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
  options.timeoutMs = timeoutMs + 15000;
  RunProgram({L"--installer", InstallerExePath(), L"--events", eventsPath, L"--script", scriptPath, L"--timeout",
              std::to_wstring(timeoutMs)},
             options);

  std::vector<HubEvent> events;
  std::istringstream in(ReadFileBytes(eventsPath));
  for (std::string line; std::getline(in, line);) {
    size_t tab = line.find('\t');
    events.push_back({line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1)});
  }
  return events;
}

}  // namespace driver_test
