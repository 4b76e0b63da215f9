#include "net/CurlTransport.h"

#include <atomic>

#include "common/InstallLog.h"
#include "common/TextConvert.h"
#include "net/CurlDownload.h"
#include "net/ProxyResolver.h"

TransportResult CurlTransport::Run(const HttpRequestSpec& spec, TransferSink& sink) {
  // Nothing of an answer reached the request before this road took it: no status yet.
  LogDebug(L"Use curl retry! status error:%d", 0);
  HANDLE file = sink.RestartFile();
  ReadLanProxyServer();
  int lastPosted = -1;
  CurlProgressCallback progress = [&sink, &lastPosted](int64_t done, int64_t total) -> int {
    if (sink.ShuttingDown()) return 1;
    if (total != 0) {
      const int percent =
          static_cast<int>(static_cast<int64_t>(static_cast<double>(done) * 100.0 / static_cast<double>(total)) % 100);
      // libcurl calls back many times per percent; one event per new value is enough.
      if (percent != 0 && percent / 2 != lastPosted) {
        lastPosted = percent / 2;
        sink.Progress(percent / 2);
      }
    }
    return 0;
  };
  int result = 0;
  const std::string url = WideToUtf8(spec.url);
  const int status = file ? CurlDownloadToFile(url, file, progress, &result)
                          : CurlDownload(url, spec.task.filePath, progress, std::string(), kCurlHeaderReferer, 0,
                                         std::string(), &result);
  LogDebug(L"Curl retry result:%d", status);
  ResponseInfo info;
  info.statusCode = status;
  info.curlResult = result;
  sink.Publish(info);
  return TransportResult::Carried;
}
