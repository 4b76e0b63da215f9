// Small synchronous JSON requests to the account server (update check, general settings,
// usage statistics). Blocks the calling thread: callers run it on worker threads.
#pragma once
#include <windows.h>

#include <string>

// What one request came to. A value of its own, so that requests running at the same time
// (the update check and the settings request) never see each other's status.
struct WebApiResult {
  bool ok = false;   // a response was received and read (see WebAPIHelper::Request)
  DWORD status = 0;  // HTTP status of the last answer, 0 when none came
  DWORD error = 0;   // system error code of the last failure, 0 when none
  explicit operator bool() const { return ok; }
};

class WebAPIHelper {
 public:
  // Sends one request with WinHTTP through the user's proxy (one direct retry when the proxied
  // connection times out or breaks), and repeats it with libcurl when WinHTTP fails or the
  // server answers 5xx. True when a response was received and read: any status below 500 on
  // the WinHTTP road, 200-599 on the libcurl road; the body is appended to `responseBody`.
  // An empty `headers` sends "Content-Type: application/json".
  static WebApiResult Request(const std::wstring& url, const std::string& body, const std::wstring& verb,
                              const std::wstring& headers, std::wstring& responseHeaders, std::string& responseBody);

  struct Timeouts;
  // The same request under its own time limits instead of the process-wide ones: a caller on
  // the window's thread bounds how long a stalled server can hold it.
  static WebApiResult Request(const std::wstring& url, const std::string& body, const std::wstring& verb,
                              const std::wstring& headers, std::wstring& responseHeaders, std::string& responseBody,
                              const Timeouts& timeouts);

  // Time limits of both roads. Tests shorten them; the defaults are the product's.
  struct Timeouts {
    int resolveMs = 10000;
    int connectMs = 15000;
    int sendMs = 15000;
    int receiveMs = 15000;
    // The whole WinHTTP exchange, body included: a server that trickles its answer byte by
    // byte passes every per-call limit above.
    int totalMs = 30000;
    long curlConnectSeconds = 8;
    long curlTotalSeconds = 20;
  };
  static void SetTimeoutsForTesting(const Timeouts& timeouts);
  static Timeouts CurrentTimeouts();
};
