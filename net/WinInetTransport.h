// The request engine's first transport: WinINet, with the user's configured proxy (or the
// request's own), proxy credentials, certificate retry, redirects followed one by one and the body
// read in pieces that the request buffers for its owner. The session is asynchronous: a call
// that has to wait for the server is waited for here, so that the transfer's limits and an
// abort end the wait whatever the server does.
#pragma once
#include <windows.h>
#include <wininet.h>

#include <string>

#include "net/InternetHandle.h"
#include "net/Transport.h"

class WinInetTransport : public Transport {
 public:
  WinInetTransport();
  ~WinInetTransport() override;

  TransportResult Run(const HttpRequestSpec& spec, TransferSink& sink) override;
  void Abort() override;
  void Release() override;

 private:
  // Opens the session, the connection and the request handle for `url`'s first request.
  bool Open(const HttpRequestSpec& spec);
  bool Send(const HttpRequestSpec& spec, DWORD& error);
  // Follows the answer's redirects on fresh requests, at most kMaxRedirects of them.
  bool FollowRedirects(const HttpRequestSpec& spec, DWORD& error);
  // Replaces the connection and request handles with ones for `url` (under the lock, so that
  // an abort closes either the old ones or the new ones).
  bool Reconnect(const HttpRequestSpec& spec, const std::wstring& url, DWORD& error);
  // Opens the request handle for `object` on connection_ (under the lock), with a completion of
  // its own.
  void OpenRequest(const HttpRequestSpec& spec, const std::wstring& object, bool secure);
  void Describe(ResponseInfo& info) const;
  // Reads the body into the sink until it ends, a read fails, or a limit stops it: more than
  // `cap` bytes (-1: none), or the pace's deadline or minimum rate broken.
  void Receive(const HttpRequestSpec& spec, TransferSink& sink, ResponseInfo& info, int64_t cap, TransferPace& pace);

  // The handles under lock_: created only while not aborted, and the request handle closed by an
  // abort from another thread to unblock the call waiting on it. Members close in reverse
  // order, children before their parent.
  HINTERNET RequestHandle() const;
  mutable CRITICAL_SECTION lock_;
  bool aborted_ = false;
  UniqueInternet session_;
  UniqueInternet connection_;
  UniqueInternet request_;
  // Where WinINet reports the end of the request handle's pending calls; shared with WinINet's
  // callback, which drops its reference when the handle is gone.
  struct Completion;
  Completion* completion_ = nullptr;
};
