// How every road treats server certificates. The installer must reach its servers through
// intercepting proxies and with expired or self-signed certificates, so certificate problems
// are never a reason to fail a transfer. WinINet, WinHTTP and libcurl each express that in
// their own terms; all three are decided here so that the roads cannot drift apart.
#pragma once
#include <windows.h>

namespace CertificatePolicy {

// WinINet security flags added to every https request before its first send, and again
// before the one resend after a certificate error: ignore revocation, unknown CA, wrong
// usage, name mismatch, expiry and weak signatures.
constexpr DWORD kWinInetIgnoreFlags = 0x13380;
// WinHTTP security flags set on every https request: unknown CA, wrong usage, name
// mismatch and expiry.
constexpr DWORD kWinHttpIgnoreFlags = 0x3300;
// The libcurl file road names a bundle beside the program; with verification off it does
// not decide the outcome.
constexpr const char* kCurlCaBundle = "./ca-bundle.crt";

// True for the WinINet send errors that are certificate problems and are answered by adding
// kWinInetIgnoreFlags and sending once more.
bool IsWinInetCertificateError(DWORD error);

// Turns off peer and host verification on a libcurl easy handle (a CURL*).
void ApplyToCurl(void* curlHandle);

}  // namespace CertificatePolicy
