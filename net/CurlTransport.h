// The request engine's second transport: libcurl, which writes the body to the request's file
// itself (afresh: no resume on this road) and chooses its own proxy (see CurlDownload).
#pragma once
#include "net/Transport.h"

class CurlTransport : public Transport {
 public:
  TransportResult Run(const HttpRequestSpec& spec, TransferSink& sink) override;
  // A libcurl transfer runs to its end unless the engine shuts down (TransferSink::ShuttingDown).
  void Abort() override {}
};
