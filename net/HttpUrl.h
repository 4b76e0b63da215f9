// The one reading of an absolute http or https URL into what a connection needs. Every road
// (WinINet, WinHTTP, libcurl's caller, the PAC download) asks this, so a URL that one road
// would take the others take the same way.
#pragma once
#include <string>

struct HttpUrl {
  bool secure = false;
  std::wstring host;        // as written (an IPv6 literal keeps its brackets)
  unsigned short port = 0;  // the URL's own port, or the scheme's (80, 443)
  std::wstring object;      // path and query, "/" when the URL has no path; never the fragment
};

// False for anything but an absolute http or https URL with a host: another scheme, a missing
// or empty host, user information ("user@host", which would be sent as credentials), a port
// that is not a number from 1 to 65535, or a space or control character before the path.
bool ParseHttpUrl(const std::wstring& url, HttpUrl& out);
