// The helpdesk that receives problem reports: where it is and the account credential the
// ticket requests carry. Kept here only.
#pragma once
#include <string>

// The helpdesk's ticket service, compiled in.
extern const wchar_t kDefaultHelpdeskOrigin[];
// The one override of the origin: an environment variable holding an absolute http(s) origin
// such as "http://127.0.0.1:40001" (same rules as the account server's TAVO_ACCOUNT_ORIGIN).
// Tests use it to reach the loopback server.
extern const wchar_t kHelpdeskOriginVariable[];
// The Basic credential: the Base64 form of the account's 20-character API key and a one-letter
// password joined by a colon.
extern const char kHelpdeskCredential[];

// The origin followed by "/api/v2/tickets".
std::wstring HelpdeskTicketUrl();
