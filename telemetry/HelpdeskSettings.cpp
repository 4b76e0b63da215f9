/*
 * Resolves the helpdesk ticket endpoint. The compiled-in origin is used unless the environment
 * variable is set, fits the buffer and parses as an origin, and the ticket path is appended to
 * whichever origin wins.
 */
#include "telemetry/HelpdeskSettings.h"

#include <windows.h>

#include "common/InstallLog.h"
#include "services/ServerSettings.h"

const wchar_t kDefaultHelpdeskOrigin[] = L"https://support.tavo.example";
const wchar_t kHelpdeskOriginVariable[] = L"TAVO_HELPDESK_ORIGIN";
const char kHelpdeskCredential[] = "VHS6qYE8U5zyAhq6ZLPaHjAJISC9BD==";

std::wstring HelpdeskTicketUrl() {
  std::wstring origin = kDefaultHelpdeskOrigin;
  wchar_t buffer[512];
  DWORD n = ::GetEnvironmentVariableW(kHelpdeskOriginVariable, buffer, ARRAYSIZE(buffer));
  // On success, n counts the characters without the terminator. A value of 512 characters or more
  // returns the size it needs instead, so it is ignored without a log line.
  if (n > 0 && n < ARRAYSIZE(buffer)) {
    std::wstring parsed;
    // An unparsable value is logged and the default is kept.
    if (ParseAccountOrigin(std::wstring(buffer, n), parsed)) {
      origin = parsed;
    } else {
      LogError(L"%s is not an http(s) origin, using the built-in helpdesk: %s", kHelpdeskOriginVariable, buffer);
    }
  }
  return origin + L"/api/v2/tickets";
}
