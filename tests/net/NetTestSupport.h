// Helpers of the network tests: the loopback test server (tools/testserver/testserver.py,
// started from inside the Windows test), a private registry for the proxy settings, the log,
// and a message pump.
#pragma once
#include <windows.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/UniqueHandle.h"
#include "support/TestSupport.h"

namespace nettest {

using json = nlohmann::json;

// The Unix path Wine maps a Windows path to (empty when it has none).
std::string UnixPath(const std::wstring& windowsPath);

// The loopback server, one per test. Wine starts Unix programs without a process handle and
// without our pipes, so the server reports its ports through a file, leaves its inherited
// output (else CTest would wait for it), stops on /_control/shutdown from the destructor, and
// stops by itself after two idle minutes should a test die first.
class TestServer {
 public:
  struct Options {
    bool https = false;
    bool proxy = false;
    std::wstring root;  // folder served under /files/
    json routes;        // route table loaded at start
  };
  TestServer() : TestServer(Options()) {}
  explicit TestServer(const Options& options);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  bool ok() const { return httpPort_ != 0; }
  // What went wrong while starting (server log), for assertion messages.
  std::string startError() const { return startError_; }
  int httpPort() const { return httpPort_; }
  int httpsPort() const { return httpsPort_; }
  int proxyPort() const { return proxyPort_; }
  std::wstring Url(const std::wstring& path) const;       // http://127.0.0.1:<port><path>
  std::wstring HttpsUrl(const std::wstring& path) const;  // https://127.0.0.1:<port><path>
  std::wstring ProxyAddress() const;                      // 127.0.0.1:<proxy port>

  bool AddRoutes(const json& routes);
  // Every request the listeners received (control requests excepted), oldest first.
  json Requests();
  // The recorded requests for one path (any listener unless `listener` is given).
  std::vector<json> RequestsFor(const std::string& path, const std::string& listener = std::string());
  bool ClearRequests();
  // "forward", "close", "reset" or "status" (answers `status`).
  bool SetProxyMode(const std::string& mode, int status = 403);

 private:
  // One exchange with the server's control API; on failure `controlError_` says why (a system
  // error code, or the HTTP status when the server answered with another than 200).
  bool Control(const wchar_t* verb, const std::wstring& path, const std::string& body, std::string& response);

  DWORD controlError_ = 0;
  std::wstring workDir_;
  std::string startError_;
  int httpPort_ = 0;
  int httpsPort_ = 0;
  int proxyPort_ = 0;
};

// Redirects HKEY_CURRENT_USER and HKEY_USERS of this process to empty private keys for the
// life of the object, so that proxy settings written by a test reach neither the Wine
// prefix's user nor tests running beside it.
class RegistrySandbox {
 public:
  RegistrySandbox();
  ~RegistrySandbox();
  RegistrySandbox(const RegistrySandbox&) = delete;
  RegistrySandbox& operator=(const RegistrySandbox&) = delete;

 private:
  std::wstring base_;
  UniqueRegKey currentUser_;
  UniqueRegKey users_;
};

// The IE connection settings as WinHTTP reads them (the binary "DefaultConnectionSettings").
struct IeConnectionSettings {
  bool direct = true;
  bool autoDetect = false;
  std::string proxy;   // flag 2 when non-empty
  std::string bypass;
  std::string pacUrl;  // flag 4 when non-empty
};
bool WriteIeConnectionSettings(const IeConnectionSettings& settings);
// Values under HKCU or HKEY_USERS\<key> "...\\Internet Settings".
bool WriteInternetSetting(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value);
bool WriteInternetSettingDword(HKEY root, const std::wstring& key, const wchar_t* name, DWORD value);
extern const wchar_t kInternetSettingsKey[];

// The installer log opened for a test (the shared test support helper).
using testing_support::LogCapture;

// Dispatches this thread's messages until `done` returns true or `timeoutMs` passed.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs);
void PumpFor(DWORD ms);

// Bytes [offset, offset + length) of the server's synthetic file (/virtual/<size>).
std::string SyntheticBytes(int64_t offset, size_t length);

// Empty when equal, else the sizes and the first differing offset (for assertion messages).
std::string DescribeDifference(const std::string& actual, const std::string& expected);
#define EXPECT_SAME_BYTES(actual, expected) EXPECT_EQ(::nettest::DescribeDifference((actual), (expected)), "")

// A port on 127.0.0.1 where nothing listens.
int ClosedPort();

// A port on 127.0.0.1 whose connection attempts hang: its listener never accepts and its
// backlog is full, so new connections get no answer until the client's time limit.
class UnansweredPort {
 public:
  UnansweredPort();
  ~UnansweredPort();
  UnansweredPort(const UnansweredPort&) = delete;
  UnansweredPort& operator=(const UnansweredPort&) = delete;
  int port() const { return port_; }

 private:
  uintptr_t listener_ = ~uintptr_t(0);
  std::vector<uintptr_t> fillers_;
  int port_ = 0;
};

}  // namespace nettest
