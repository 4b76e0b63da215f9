// One way of carrying a request over the network. A request walks its transports in order
// (WinINet, then libcurl): each either carries the request to its end, successfully or not, or
// passes it on to the next without having delivered anything.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/HttpRequestSpec.h"
#include "net/TransferLimits.h"

struct ResponseInfo {
  int statusCode = 0;
  int64_t contentLength = 0;  // 0 when the header is absent; 64-bit for bodies over 4 GiB
  bool lengthAnnounced = false;  // a Content-Length header came (a chunked body has none)
  std::wstring lastModified;
  std::wstring server;
  std::wstring rawHeaders;
  bool lastReadSucceeded = false;
  DWORD readError = 0;  // WinINet's error when the last body read failed
  int curlResult = 0;   // libcurl's result code when libcurl did the transfer
  LimitHit limitHit = LimitHit::None;  // the limit that ended the transfer, if one did
};

// What a transport needs from the request it carries. Called on the request's transfer thread.
class TransferSink {
 public:
  // The owner cancelled the request: stop at the next chance.
  virtual bool Cancelled() const = 0;
  // The engine is going away: even a transfer that runs to its end otherwise stops.
  virtual bool ShuttingDown() const = 0;
  // What is known of the answer so far; the owner sees it from the next event on.
  virtual void Publish(const ResponseInfo& info) = 0;
  // The answer's head is in (published first): the owner's headers event.
  virtual void HeadersArrived() = 0;
  // The next body bytes, for the owner to take. False when receiving must stop.
  virtual bool BodyArrived(const char* data, size_t size) = 0;
  // A transport that writes the body itself starts the file afresh: the request's file cut
  // back to empty, or null when there is none (the task's path is then written by name).
  virtual HANDLE RestartFile() = 0;
  // Progress 0-49 of a transport that writes the body itself.
  virtual void Progress(int value) = 0;

 protected:
  ~TransferSink() = default;
};

enum class TransportResult {
  Carried,  // the request ended on this transport; its outcome is published
  PassOn,   // this transport cannot carry it; nothing reached the sink
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Carries out the request `spec` describes on the calling thread (blocking).
  virtual TransportResult Run(const HttpRequestSpec& spec, TransferSink& sink) = 0;
  // From another thread: unblocks a running Run as far as this transport can.
  virtual void Abort() = 0;
  // On the transfer thread, once the request's outcome is out: lets go of what the transport
  // still holds of the transfer.
  virtual void Release() {}
};
