// Which proxy a transfer uses. The installer runs elevated, often under another account than
// the desktop user's, and must still go through the proxy that user configured: a static
// proxy, a PAC script or automatic detection. Sources, in order: the current account's IE
// configuration (through WinHTTP), the registry of the current account, and the registry hive
// of the user who owns the desktop shell ("explorer user").
#pragma once
#include <windows.h>

#include <functional>
#include <string>

// --- Building blocks on texts ----------------------------------------------------------------

// First usable entry of a PAC-style list ("PROXY a:1; DIRECT"): "a:1"; DIRECT gives "".
std::wstring ParseProxyList(const std::wstring& list);
// The https entry, else the http entry, of a manual "ProxyServer" value ("http=a:80;https=b:443");
// a value without "=" is returned whole.
std::wstring ParseManualProxyServer(const std::wstring& value);
// "%xx" escapes (both digits hexadecimal) become the character with that code, "+" a blank.
std::wstring UrlDecode(const std::wstring& text);
// A PAC location as WinHTTP and LoadPacScript take it: local paths and the
// "http://localhost/C%3a/..." form become file URLs.
std::wstring NormalizePacUrl(const std::wstring& url);
// The first "PROXY host:port" named anywhere in a script (used when WinHTTP cannot run it).
std::wstring ExtractPacFallbackProxy(const std::string& script);
// The entry of `list` for the URL's scheme ("http=" / "https="); a list without "=" is taken
// whole; other schemes take the first entry.
std::string PickProxyForScheme(const std::wstring& url, const std::string& list);

// --- Sources --------------------------------------------------------------------------------

// Reads a PAC script from a file URL/path or downloads it (never through a proxy, 5 s per
// phase). False when nothing could be read.
bool LoadPacScript(const std::wstring& url, std::string& script);

// HKEY_USERS-relative path of the explorer user's "Internet Settings" key; empty when the
// shell's user cannot be found.
std::wstring ExplorerUserKey();
// Tests point the shell lookup at a window of their own (Wine has no shell window). An empty
// function restores GetShellWindow.
void SetShellWindowSourceForTesting(std::function<HWND()> source);

// A string value of "Internet Settings" (REG_SZ, at most 4096 bytes). `status` receives the
// registry status (13 when the explorer user's key cannot be opened). False when the value is
// missing or empty.
bool ReadCurrentUserInternetSetting(const wchar_t* name, std::wstring& value, LONG& status);
bool ReadExplorerUserInternetSetting(const wchar_t* name, std::wstring& value, LONG& status);
// The explorer user's manual proxy (ProxyEnable non-zero and ProxyServer non-empty), parsed.
std::wstring ExplorerUserManualProxy();

// --- Decisions ------------------------------------------------------------------------------

// Sets the proxy of a WinHTTP session (an HINTERNET) for `url`, logging every decision. Always
// leaves an explicit choice (named proxy or none).
void ApplyProxySettings(const std::wstring& url, void* winHttpSession);
// host:port of the proxy for `url`, without logging. False (and empty) when there is none.
bool ResolveProxyForUrl(const std::wstring& url, std::wstring& proxy);

enum IeProxyKind { kIeProxyAutoNoProxy = -1, kIeProxyNone = 0, kIeProxyFound = 1, kIeProxySocks = 4 };
// The current account's proxy as narrow text of at most 256 bytes; returns the kind (also
// stored in `kind`).
int QueryIEProxy(int& kind, std::string& text);

// Refreshes the process-wide LAN proxy text from the LAN connection's settings.
void ReadLanProxyServer();
// The text the last ReadLanProxyServer found (empty when none).
std::string LanProxyServer();
