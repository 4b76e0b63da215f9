/*
 * Builds the request for a transfer task and its URL, starting at the task's resume offset, and
 * gives it an explicit proxy when one is found. A host:port answer from ResolveProxyForUrl is
 * tried first, then the proxy that QueryIEProxy reports. With neither, the proxy fields keep their
 * defaults.
 */
#include <windows.h>

#include "common/InstallLog.h"
#include "common/TextConvert.h"
#include "net/ProxyResolver.h"
#include "net/RequestEngine.h"

HttpRequestSpec DownloadHeader(const TransferTask& task, const std::wstring& url) {
  HttpRequestSpec spec;
  spec.task = task;
  spec.url = url;
  spec.rangeStart = task.resumeOffset;

  std::wstring resolved;
  if (ResolveProxyForUrl(url, resolved)) {
    // An answer with no colon, a colon in first place or a port that reads as 0 is skipped, and
    // the IE lookup runs instead.
    size_t colon = resolved.find(L':');
    if (colon != std::wstring::npos && colon > 0) {
      int port = _wtoi(resolved.c_str() + colon + 1);
      if (port > 0) {
        spec.proxyHost = resolved.substr(0, colon);
        spec.proxyPort = port;
        LogDebug(L"DownloadHeader use resolved PAC proxy: %s", resolved.c_str());
        return spec;
      }
    }
  }

  int kind = kIeProxyNone;
  std::string text;
  QueryIEProxy(kind, text);
  if (kind == kIeProxyFound && !text.empty()) {
    size_t colon = text.find(':');
    if (colon == std::string::npos) {
      spec.proxyHost = Utf8ToWide(text);
      spec.proxyPort = 80;
    } else {
      spec.proxyHost = Utf8ToWide(text.substr(0, colon));
      spec.proxyPort = atoi(text.c_str() + colon + 1);
    }
  }
  return spec;
}
