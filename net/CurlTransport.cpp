#include "net/CurlTransport.h"

#include <atomic>

#include "common/InstallLog.h"
#include "common/TextConvert.h"
#include "net/CurlDownload.h"
#include "net/ProxyResolver.h"
#include "net/TransferLimits.h"

TransportResult CurlTransport::Run(const HttpRequestSpec& spec, TransferSink& sink) {
  // Nothing of an answer reached the request before this road took it: no status yet.
  LogDebug(L"Use curl retry! status error:%d", 0);
  HANDLE file = sink.RestartFile();
  ReadLanProxyServer();
  int lastPosted = -1;
  // This road fetches the whole file afresh: the cap is the whole file's.
  const TransferLimits limits = TransferLimitsFor(spec.task);
  const int64_t cap = BodyCap(limits, 200, 0);
  TransferPace pace(limits, ::GetTickCount64());
  LimitHit hit = LimitHit::None;
  CurlProgressCallback progress = [&](int64_t done, int64_t total) -> int {
    if (sink.ShuttingDown() || hit != LimitHit::None) return 1;
    // libcurl calls back at least once a second, also while nothing arrives.
    hit = cap >= 0 && done > cap ? LimitHit::TooLarge : pace.Check(::GetTickCount64(), done);
    if (hit != LimitHit::None) {
      LogLimitBroken(spec.url, hit, done, cap);
      return 1;
    }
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
  const int status = file ? CurlDownloadToFile(url, file, progress, &result, cap)
                          : CurlDownload(url, spec.task.filePath, progress, std::string(), kCurlHeaderReferer, 0,
                                         std::string(), &result, cap);
  LogDebug(L"Curl retry result:%d", status);
  ResponseInfo info;
  info.statusCode = status;
  info.curlResult = result;
  info.limitHit = hit;
  if (result == kCurlFileTooLarge) {
    LogError(L"The answer for %s announces more than the %lld bytes it may have: the transfer fails.",
             spec.url.c_str(), static_cast<long long>(cap));
    info.limitHit = LimitHit::TooLarge;
  }
  sink.Publish(info);
  return TransportResult::Carried;
}
