#include <winsock2.h>

#include <gtest/gtest.h>

#include "NetTestSupport.h"

#include <winhttp.h>

#include <algorithm>

#include <cstring>
#include <random>

#include "common/InstallLog.h"
#include "common/TextConvert.h"
#include "support/TestSupport.h"

namespace nettest {

const wchar_t kInternetSettingsKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

namespace {

struct WinHttpTraits {
  using Type = HINTERNET;
  static Type Invalid() { return nullptr; }
  static bool IsValid(Type h) { return h != nullptr; }
  static void Close(Type h) { ::WinHttpCloseHandle(h); }
};
using UniqueWinHttp = UniqueResource<WinHttpTraits>;

std::string EnvUtf8(const wchar_t* name) { return WideToUtf8(testing_support::EnvVar(name)); }

// How a plain Winsock connection to 127.0.0.1:port fares: tells a refused port (no server
// listening) from a process that cannot make or connect a socket at all. Waits at most two
// seconds, so that a server that no longer accepts cannot hold the failing test.
std::string PlainConnection(int port) {
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return "WSAStartup failed";
  std::string result;
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    result = "socket() failed, error " + std::to_string(::WSAGetLastError());
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
      result = "connected";
    } else if (::WSAGetLastError() != WSAEWOULDBLOCK) {
      result = "connect() failed, error " + std::to_string(::WSAGetLastError());
    } else {
      fd_set writable, failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(s, &writable);
      FD_SET(s, &failed);
      timeval limit{2, 0};
      const int ready = ::select(0, nullptr, &writable, &failed, &limit);
      int error = 0;
      int size = sizeof(error);
      ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
      if (ready == 0) {
        result = "connect() got no answer within 2 s";
      } else if (ready == SOCKET_ERROR) {
        result = "select() failed, error " + std::to_string(::WSAGetLastError());
      } else if (FD_ISSET(s, &failed) || error != 0) {
        result = "connect() failed, error " + std::to_string(error);
      } else {
        result = "connected";
      }
    }
    ::closesocket(s);
  }
  ::WSACleanup();
  return result;
}

std::string SourceDir() {
  std::string dir = EnvUtf8(L"TAVO_SOURCE_DIR");
#ifdef TAVO_NET_SOURCE_DIR
  if (dir.empty()) dir = TAVO_NET_SOURCE_DIR;
#endif
  return dir;
}

std::string BinaryDir() {
  std::string dir = EnvUtf8(L"TAVO_BINARY_DIR");
#ifdef TAVO_NET_BINARY_DIR
  if (dir.empty()) dir = TAVO_NET_BINARY_DIR;
#endif
  return dir;
}

std::wstring UniqueName(const wchar_t* prefix) {
  std::random_device random;
  return std::wstring(prefix) + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(random() % 1000000);
}

std::wstring TempFolder() {
  wchar_t temp[MAX_PATH + 1] = {};
  DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
  std::wstring folder(temp, n);
  if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  return folder;
}

std::string QuoteForWine(const std::string& arg) { return "\"" + arg + "\""; }

}  // namespace

std::string UnixPath(const std::wstring& windowsPath) {
  using ToUnix = char*(CDECL*)(LPCWSTR);
  static auto toUnix =
      reinterpret_cast<ToUnix>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
  if (!toUnix) return {};
  char* path = toUnix(windowsPath.c_str());
  if (!path) return {};
  std::string result = path;
  ::HeapFree(::GetProcessHeap(), 0, path);
  return result;
}

// --- test server ----------------------------------------------------------------------------

TestServer::TestServer(const Options& options) {
  workDir_ = TempFolder() + L"\\" + UniqueName(L"tavo-server-");
  testing_support::CreateFolders(workDir_);
  const std::string work = UnixPath(workDir_);
  const std::string source = SourceDir();
  const std::string binary = BinaryDir();
  std::string python = EnvUtf8(L"TAVO_TEST_PYTHON");
  if (python.empty()) python = "/usr/bin/python3";
  if (work.empty() || source.empty()) {
    startError_ = "no Unix path for the work folder, or the source folder is unknown";
    return;
  }
  std::string args = QuoteForWine(python) + " " + QuoteForWine(source + "/tools/testserver/testserver.py") +
                     " --port 0 --detach --idle-exit 120 --max-lifetime 900" + " --port-file " +
                     QuoteForWine(work + "/ports.json") + " --log " + QuoteForWine(work + "/server.log");
  if (options.https) {
    args += " --https-port 0 --cert-dir " + QuoteForWine((binary.empty() ? work : binary) + "/testserver-cert");
  }
  if (options.proxy) args += " --proxy-port 0";
  if (!options.root.empty()) args += " --root " + QuoteForWine(UnixPath(options.root));
  if (!options.routes.is_null()) {
    testing_support::WriteFileBytes(workDir_ + L"\\routes.json", options.routes.dump());
    args += " --routes " + QuoteForWine(work + "/routes.json");
  }

  if (!testing_support::StartUnixProgram(python, Utf8ToWide(args))) {
    startError_ = "cannot start " + python + ", error " + std::to_string(::GetLastError());
    return;
  }

  const std::wstring portFile = workDir_ + L"\\ports.json";
  const ULONGLONG deadline = ::GetTickCount64() + 20000;
  while (::GetTickCount64() < deadline) {
    if (testing_support::FileExistsW(portFile)) {
      json ports = json::parse(testing_support::ReadFileBytes(portFile), nullptr, false);
      if (!ports.is_discarded() && ports.is_object()) {
        httpsPort_ = ports.value("https", 0);
        proxyPort_ = ports.value("proxy", 0);
        httpPort_ = ports.value("http", 0);
        return;
      }
    }
    ::Sleep(50);
  }
  startError_ = "the test server did not report its ports; its log: " +
                testing_support::ReadFileBytes(workDir_ + L"\\server.log");
}

TestServer::~TestServer() {
  std::string ignored;
  if (ok()) Control(L"POST", L"/_control/shutdown", "", ignored);
  if (!::GetEnvironmentVariableW(L"TAVO_KEEP_SERVER_DIR", nullptr, 0)) testing_support::DeleteFolderTree(workDir_);
}

std::wstring TestServer::Url(const std::wstring& path) const {
  return L"http://127.0.0.1:" + std::to_wstring(httpPort_) + path;
}

std::wstring TestServer::HttpsUrl(const std::wstring& path) const {
  return L"https://127.0.0.1:" + std::to_wstring(httpsPort_) + path;
}

std::wstring TestServer::ProxyAddress() const { return L"127.0.0.1:" + std::to_wstring(proxyPort_); }

bool TestServer::Control(const wchar_t* verb, const std::wstring& path, const std::string& body,
                         std::string& response) {
  response.clear();
  controlError_ = 0;
  auto failed = [this]() {
    controlError_ = ::GetLastError();
    return false;
  };
  UniqueWinHttp session(::WinHttpOpen(L"TavoTestControl", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return failed();
  UniqueWinHttp connection(::WinHttpConnect(session.get(), L"127.0.0.1", static_cast<INTERNET_PORT>(httpPort_), 0));
  if (!connection) return failed();
  UniqueWinHttp request(::WinHttpOpenRequest(connection.get(), verb, path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                             WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
  if (!request) return failed();
  // A connection of its own each time: one kept from an earlier exchange may have been closed
  // by the server meanwhile.
  DWORD noKeepAlive = WINHTTP_DISABLE_KEEP_ALIVE;
  ::WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &noKeepAlive, sizeof(noKeepAlive));
  LPVOID data = body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data());
  const DWORD length = static_cast<DWORD>(body.size());
  if (!::WinHttpSendRequest(request.get(), L"Content-Type: application/json", static_cast<DWORD>(-1L), data, length,
                            length, 0) ||
      !::WinHttpReceiveResponse(request.get(), nullptr)) {
    return failed();
  }
  DWORD status = 0;
  DWORD size = sizeof(status);
  ::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  for (;;) {
    DWORD available = 0;
    if (!::WinHttpQueryDataAvailable(request.get(), &available)) return failed();
    if (available == 0) break;
    std::string chunk(available, '\0');
    DWORD read = 0;
    if (!::WinHttpReadData(request.get(), chunk.data(), available, &read)) return failed();
    if (read == 0) break;
    response.append(chunk.data(), read);
  }
  if (status != 200) controlError_ = status;
  return status == 200;
}

bool TestServer::AddRoutes(const json& routes) {
  std::string response;
  return Control(L"POST", L"/_control/routes", routes.dump(), response);
}

json TestServer::Requests() {
  // Asked again when the exchange broke (Wine's WinHTTP very rarely drops a loopback
  // connection), for up to about three seconds. A list that cannot be read fails the test as
  // such, with each attempt's error: an empty list would read as "nothing was asked".
  std::string why;
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (attempt > 0) ::Sleep(300);
    std::string response;
    if (!Control(L"GET", L"/_control/requests", "", response)) {
      why += " " + std::to_string(controlError_);
      continue;
    }
    json parsed = json::parse(response, nullptr, false);
    if (parsed.is_array()) return parsed;
    why += " unreadable(" + std::to_string(response.size()) + " bytes)";
  }
  // A plain connection tells a server that is gone from a client that cannot connect; the end
  // of the server's log tells what it last did.
  std::string log = testing_support::ReadFileBytes(workDir_ + L"\\server.log");
  if (log.size() > 800) log = "..." + log.substr(log.size() - 800);
  ADD_FAILURE() << "the test server's records could not be read; the attempts gave:" << why
                << "\na plain connection to its port: " << PlainConnection(httpPort_) << "\nthe end of its log:\n"
                << log;
  return json::array();
}

std::vector<json> TestServer::RequestsFor(const std::string& path, const std::string& listener) {
  std::vector<json> found;
  for (const auto& entry : Requests()) {
    if (entry.value("path", "") == path && (listener.empty() || entry.value("listener", "") == listener)) {
      found.push_back(entry);
    }
  }
  return found;
}

bool TestServer::ClearRequests() {
  std::string response;
  return Control(L"DELETE", L"/_control/requests", "", response);
}

bool TestServer::SetProxyMode(const std::string& mode, int status) {
  std::string response;
  return Control(L"POST", L"/_control/proxy", json{{"mode", mode}, {"status", status}}.dump(), response);
}

// --- registry -------------------------------------------------------------------------------

RegistrySandbox::RegistrySandbox() {
  // The program loads WinINet, WinHTTP and crypt32 on first use. Under Wine 8, loading them while
  // this process's predefined keys are redirected (below) leaves the redirected HKEY_USERS handle
  // closed; loaded first, they start with the real keys, as they do in the installer.
  for (const wchar_t* dll : {L"wininet.dll", L"winhttp.dll", L"crypt32.dll"}) {
    ::LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  base_ = L"Software\\TavoNetTests\\" + UniqueName(L"sandbox-");
  ::RegCreateKeyExW(HKEY_CURRENT_USER, (base_ + L"\\hkcu").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    currentUser_.receive(), nullptr);
  ::RegCreateKeyExW(HKEY_CURRENT_USER, (base_ + L"\\hku").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    users_.receive(), nullptr);
  ::RegOverridePredefKey(HKEY_USERS, users_.get());
  ::RegOverridePredefKey(HKEY_CURRENT_USER, currentUser_.get());
}

RegistrySandbox::~RegistrySandbox() {
  ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
  ::RegOverridePredefKey(HKEY_USERS, nullptr);
  currentUser_.reset();
  users_.reset();
  ::RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str());
}

bool WriteIeConnectionSettings(const IeConnectionSettings& settings) {
  std::string blob;
  auto dword = [&blob](DWORD value) { blob.append(reinterpret_cast<const char*>(&value), 4); };
  auto text = [&](const std::string& value) {
    dword(static_cast<DWORD>(value.size()));
    blob += value;
  };
  DWORD flags = (settings.direct ? 1 : 0) | (settings.proxy.empty() ? 0 : 2) | (settings.pacUrl.empty() ? 0 : 4) |
                (settings.autoDetect ? 8 : 0);
  dword(0x46);
  dword(1);
  dword(flags);
  text(settings.proxy);
  text(settings.bypass);
  text(settings.pacUrl);
  blob.append(32, '\0');
  UniqueRegKey key;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(kInternetSettingsKey) + L"\\Connections").c_str(), 0, nullptr,
                        0, KEY_ALL_ACCESS, nullptr, key.receive(), nullptr) != ERROR_SUCCESS) {
    return false;
  }
  return ::RegSetValueExW(key.get(), L"DefaultConnectionSettings", 0, REG_BINARY,
                          reinterpret_cast<const BYTE*>(blob.data()), static_cast<DWORD>(blob.size())) == ERROR_SUCCESS;
}

bool WriteInternetSetting(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  UniqueRegKey opened;
  if (::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, opened.receive(), nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  return ::RegSetValueExW(opened.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool WriteInternetSettingDword(HKEY root, const std::wstring& key, const wchar_t* name, DWORD value) {
  UniqueRegKey opened;
  if (::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, opened.receive(), nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  return ::RegSetValueExW(opened.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)) ==
         ERROR_SUCCESS;
}

// --- log ------------------------------------------------------------------------------------


// --- messages -------------------------------------------------------------------------------

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  for (;;) {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    if (done && done()) return true;
    ULONGLONG now = ::GetTickCount64();
    if (now >= deadline) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 20)),
                                QS_ALLINPUT);
  }
}

void PumpFor(DWORD ms) { PumpUntil(nullptr, ms); }

std::string SyntheticBytes(int64_t offset, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const uint64_t at = static_cast<uint64_t>(offset) + i;
    const uint64_t within = at % 4096;
    const uint64_t pageStart = at - within;
    if (within < 8) {
      out.push_back(static_cast<char>((pageStart >> (8 * within)) & 0xFF));
    } else {
      out.push_back(static_cast<char>((within * 31 + 7) & 0xFF));
    }
  }
  return out;
}

std::string DescribeDifference(const std::string& actual, const std::string& expected) {
  if (actual == expected) return {};
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return "got " + std::to_string(actual.size()) + " bytes, expected " + std::to_string(expected.size()) +
         ", first difference at offset " + std::to_string(at);
}

int ClosedPort() {
  // Ports handed out by the system for a moment and released again are free for a while.
  static int port = 0;
  if (port) return port;
  WSADATA data;
  ::WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  int size = sizeof(address);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
  port = ntohs(address.sin_port);
  ::closesocket(s);
  return port;
}

UnansweredPort::UnansweredPort() {
  WSADATA data;
  ::WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::listen(listener, 1);
  int size = sizeof(address);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  listener_ = listener;
  port_ = ntohs(address.sin_port);
  // Fill the accept queue; further handshakes are then left unanswered.
  for (int i = 0; i < 4; ++i) {
    SOCKET filler = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    u_long nonBlocking = 1;
    ::ioctlsocket(filler, FIONBIO, &nonBlocking);
    ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    fillers_.push_back(filler);
  }
  // Ready once the listener has taken a handshake into its queue; the queue is then full or
  // about to be, and later handshakes stay unanswered.
  fd_set connected;
  FD_ZERO(&connected);
  for (uintptr_t filler : fillers_) FD_SET(static_cast<SOCKET>(filler), &connected);
  timeval limit = {10, 0};
  ::select(0, nullptr, &connected, nullptr, &limit);
}

UnansweredPort::~UnansweredPort() {
  for (uintptr_t filler : fillers_) ::closesocket(static_cast<SOCKET>(filler));
  ::closesocket(static_cast<SOCKET>(listener_));
}

}  // namespace nettest
