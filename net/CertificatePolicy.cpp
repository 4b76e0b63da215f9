/*
 * Implements the certificate policy declared alongside it for WinINet send errors and libcurl easy
 * handles. winsock2.h comes before windows.h so the older winsock declarations are not pulled in
 * first.
 */
#include <winsock2.h>
#include <windows.h>
#include <wininet.h>

#include <curl/curl.h>

#include "net/CertificatePolicy.h"

namespace CertificatePolicy {

// Ties the header's numeric constant to the named WinINet flags, so a change to either side stops
// the build.
static_assert(kWinInetIgnoreFlags ==
                  (SECURITY_FLAG_IGNORE_REVOCATION | SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_WRONG_USAGE |
                   SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                   SECURITY_FLAG_IGNORE_WEAK_SIGNATURE),
              "WinINet ignore flags");

// Every other error, including network errors that are not about certificates, returns false, and
// the caller does not resend.
bool IsWinInetCertificateError(DWORD error) {
  switch (error) {
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:  // 12037
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:    // 12038
    case ERROR_INTERNET_INVALID_CA:             // 12045
    case ERROR_INTERNET_SEC_CERT_ERRORS:        // 12055
    case ERROR_INTERNET_SEC_CERT_REV_FAILED:    // 12057
    case 12169:                                 // ERROR_INTERNET_SEC_INVALID_CERT
      return true;
    default:
      return false;
  }
}

// The handle is cast without a check, so it must be a valid easy handle; both verification options
// are set to 0.
void ApplyToCurl(void* curlHandle) {
  CURL* curl = static_cast<CURL*>(curlHandle);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
}

}  // namespace CertificatePolicy
