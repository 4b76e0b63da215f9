// tavo-test-hub.exe: plays the hub application's side of daemon mode, for tests and for
// driving an installer by hand.
//
//   tavo-test-hub.exe --installer <exe> --events <file> [--script <file>] [--timeout <ms>]
//                     [-- <more installer arguments>]
//
// It creates its window, starts "<exe> /daemon <window handle>", runs the script, and writes
// every event it receives to the events file as "<code>\t<json>" lines; at the end
// "exit\t<installer exit code>" (or "exit\ttimeout"). Script lines:
//   send <command> <text>      WM_COPYDATA with dwData = command and the UTF-8 text
//   sendhex <command> <hex>    the same with raw bytes ("-" for an empty block)
//   sendbig <command> <bytes>  the same with that many 'a' bytes
//   wait <event> [count]       wait until `count` (default 1) events of that code arrived
//   sleep <ms>
//   text <control id>          record "text\t<id>\t<text>" of a control of the installer's window
//   end                        wait until the installer that sends the events has ended
// Lines starting with "#" are comments. Exit code 0 when the script ran to its end.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Hub {
  HWND window = nullptr;
  HWND installerWindow = nullptr;
  HANDLE installerProcess = nullptr;  // opened at its first event, so its end can be read later
  std::map<int, int> counts;
  FILE* events = nullptr;
};
Hub g_hub;

std::string Narrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

LRESULT CALLBACK HubProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    int code = static_cast<int>(data->dwData);
    std::string text(static_cast<const char*>(data->lpData ? data->lpData : ""), data->lpData ? data->cbData : 0);
    if (!g_hub.installerProcess) {
      DWORD pid = 0;
      GetWindowThreadProcessId(reinterpret_cast<HWND>(wParam), &pid);
      g_hub.installerProcess = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    }
    g_hub.installerWindow = reinterpret_cast<HWND>(wParam);
    g_hub.counts[code]++;
    std::fprintf(g_hub.events, "%d\t%s\n", code, text.c_str());
    std::fflush(g_hub.events);
    return TRUE;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void Pump(DWORD ms) {
  DWORD until = GetTickCount() + ms;
  do {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  } while (static_cast<LONG>(until - GetTickCount()) > 0);
}

bool Send(ULONG_PTR command, const std::string& bytes, bool emptyBlock) {
  if (!g_hub.installerWindow || !IsWindow(g_hub.installerWindow)) return false;
  COPYDATASTRUCT data{};
  data.dwData = command;
  data.cbData = static_cast<DWORD>(bytes.size());
  data.lpData = emptyBlock ? nullptr : const_cast<char*>(bytes.data());
  SendMessageW(g_hub.installerWindow, WM_COPYDATA, reinterpret_cast<WPARAM>(g_hub.window),
               reinterpret_cast<LPARAM>(&data));
  return true;
}

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring installer, eventsPath, scriptPath, extra;
  DWORD timeoutMs = 60000;
  for (int i = 1; i < argc; ++i) {
    std::wstring a = argv[i];
    if (a == L"--installer" && i + 1 < argc) installer = argv[++i];
    else if (a == L"--events" && i + 1 < argc) eventsPath = argv[++i];
    else if (a == L"--script" && i + 1 < argc) scriptPath = argv[++i];
    else if (a == L"--timeout" && i + 1 < argc) timeoutMs = static_cast<DWORD>(_wtoi(argv[++i]));
    else if (a == L"--") {
      for (++i; i < argc; ++i) extra += std::wstring(L" \"") + argv[i] + L"\"";
    }
  }
  if (installer.empty() || eventsPath.empty()) {
    std::fwprintf(stderr, L"usage: tavo-test-hub.exe --installer <exe> --events <file> [--script <file>]\n");
    return 2;
  }
  g_hub.events = _wfopen(eventsPath.c_str(), L"wb");
  if (!g_hub.events) return 2;

  WNDCLASSW wc{};
  wc.lpfnWndProc = HubProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"TavoTestHub";
  RegisterClassW(&wc);
  g_hub.window = CreateWindowW(L"TavoTestHub", L"Tavo Test Hub", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                               wc.hInstance, nullptr);

  std::wstring commandLine = L"\"" + installer + L"\" /daemon " +
                             std::to_wstring(reinterpret_cast<ULONG_PTR>(g_hub.window)) + extra;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(installer.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    std::fprintf(g_hub.events, "error\tcannot start installer (%lu)\n", GetLastError());
    return 1;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  std::vector<std::string> lines;
  if (!scriptPath.empty()) {
    std::ifstream script(Narrow(scriptPath));
    for (std::string line; std::getline(script, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && line[0] != '#') lines.push_back(line);
    }
  }

  DWORD deadline = GetTickCount() + timeoutMs;
  auto timedOut = [&] { return static_cast<LONG>(deadline - GetTickCount()) <= 0; };
  int rc = 0;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "send" || verb == "sendhex" || verb == "sendbig") {
      unsigned long command = 0;
      in >> command;
      std::string rest;
      std::getline(in, rest);
      if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
      // Commands go to the installer's window, which the first event names.
      while (!g_hub.installerWindow && !timedOut()) Pump(20);
      bool emptyBlock = false;
      std::string bytes = rest;
      if (verb == "sendhex") {
        emptyBlock = rest == "-";
        bytes = emptyBlock ? std::string() : FromHex(rest);
      } else if (verb == "sendbig") {
        bytes.assign(static_cast<size_t>(std::stoul(rest)), 'a');
      }
      if (!Send(command, bytes, emptyBlock)) {
        std::fprintf(g_hub.events, "error\tno installer window for: %s\n", line.c_str());
        rc = 1;
        break;
      }
    } else if (verb == "wait") {
      int code = 0, count = 1;
      in >> code >> count;
      if (count <= 0) count = 1;
      while (g_hub.counts[code] < count && !timedOut()) Pump(20);
      if (timedOut()) break;
    } else if (verb == "sleep") {
      DWORD ms = 0;
      in >> ms;
      Pump(ms);
    } else if (verb == "text") {
      int control = 0;
      in >> control;
      wchar_t text[1024] = {};
      GetDlgItemTextW(g_hub.installerWindow, control, text, 1024);
      std::fprintf(g_hub.events, "text\t%d\t%s\n", control, Narrow(text).c_str());
      std::fflush(g_hub.events);
    } else if (verb == "end") {
      while (!g_hub.installerProcess && !timedOut()) Pump(20);
      HANDLE child = g_hub.installerProcess;
      if (!child) {
        std::fprintf(g_hub.events, "error\tinstaller process not found\n");
        rc = 1;
        break;
      }
      while (WaitForSingleObject(child, 0) == WAIT_TIMEOUT && !timedOut()) Pump(20);
      DWORD code = 0;
      if (WaitForSingleObject(child, 0) == WAIT_OBJECT_0 && GetExitCodeProcess(child, &code))
        std::fprintf(g_hub.events, "exit\t%d\n", static_cast<int>(code));
    }
    if (timedOut()) break;
  }
  if (timedOut()) {
    std::fprintf(g_hub.events, "exit\ttimeout\n");
    rc = 1;
  }
  std::fclose(g_hub.events);
  return rc;
}
