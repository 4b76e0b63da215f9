/*
 * Builds the run's single usage record and posts it. UsageEventName and UsageOutcome become the
 * keys of a small JSON object, which is encrypted and Base64-wrapped by UsageRequestBody.
 * SendUsageStats chains these and posts to UsageStatsUrl() with StatsTimeouts(). It then disarms
 * itself, so InitUsageStats must run before it and the outcome flags must be set before the send.
 */
#include "telemetry/UsageStats.h"

#include <nlohmann/json.hpp>

#include "common/InstallLog.h"
#include "common/JsonText.h"
#include "common/StringUtil.h"
#include "common/TextConvert.h"
#include "services/ServerSettings.h"
#include "telemetry/StatsCipher.h"

namespace {

// The installer's own version, as the event names carry it.
constexpr char kInstallerVersion[] = "3.0.3.17";

std::string Underscored(std::string text) {
  for (char& c : text) {
    if (c == '.') c = '_';
  }
  return text;
}

// The text as it stands inside a JSON string (plain names are unchanged).
std::string JsonStringContent(const std::string& text) {
  // Serialising a one-string JSON value yields the escaped text in quotes; dropping the first and
  // last character leaves the escaped body, so a"b becomes a\"b.
  const std::string quoted = JsonTextOf(nlohmann::json(text));
  return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

bool UsageStatsSuppressed(bool silent, bool daemon, const std::wstring& installId) {
  return silent || daemon || ToLowerWide(installId).find(L"vl") != std::wstring::npos;
}

void UsageStats::InitUsageStats(bool install, const std::wstring& target, const std::wstring& id) {
  enabled = true;
  installMode = install;
  uninstallTarget = target;
  installId = id;
}

std::string UsageEventName(const UsageStats& stats) {
  if (!stats.installMode) return "tavo.installer.uninstall." + WideToUtf8(stats.uninstallTarget);
  std::string id = WideToUtf8(stats.installId);
  std::string product = "tavo";
  // Only the first underscore splits: "tavoplus_01" gives id "tavoplus" and product "01", while
  // the default "zbtq2" keeps the product "tavo".
  const size_t separator = id.find('_');
  if (separator != std::string::npos) {
    product = id.substr(separator + 1);
    id = id.substr(0, separator);
  }
  // The suffix is added after the split, so "tavoplus_01" with an online manifest gives
  // "tavo.installer.tavoplusstub.01_3_0_3_17".
  if (stats.manifestOnline) id += "stub";
  product += "_" + Underscored(kInstallerVersion);
  return "tavo.installer." + id + "." + product;
}

std::string UsageOutcome(const UsageStats& stats) {
  // Cancellation is checked first, so a cancelled run never reports "downloadfailed"; the download
  // result counts only for an online manifest.
  if (stats.cancelled) return "cancel";
  if (stats.manifestOnline && !stats.downloadOk) return "downloadfailed";
  return stats.succeeded ? "success" : "failed";
}

std::string UsageEventRecord(const UsageStats& stats) {
  // The names come from the command line: a quote or backslash in them must not break the record.
  const std::string name = JsonStringContent(UsageEventName(stats));
  // With name N, a success and an accepted offer:
  // {"event":{"N.start":1,"N.success":1,"N.onsite":1}}.
  std::string record = "{\"event\":{\"" + name + ".start\":1,\"" + name + "." + UsageOutcome(stats) + "\":1";
  if (stats.offerShown) record += ",\"" + name + "." + (stats.offerAccepted ? "onsite" : "uncheckonsite") + "\":1";
  return record + "}}";
}

bool UsageRequestBody(const std::string& record, std::string& body) {
  std::string cipherText;
  if (!EncryptStatsRecord(record, cipherText)) return false;
  body = "{\"stat\":\"" + Base64Encode(cipherText) + "\"}";
  return true;
}

std::wstring UsageStatsUrl() {
  std::wstring setting, origin;
  if (HubSetting("accountServer", setting)) {
    // A present but unusable setting is logged and falls back to the default account server, like
    // a missing one.
    if (ParseAccountOrigin(setting, origin)) return origin + L"/api/stat";
    LogDebug(L"Hub setting accountServer is not a usable origin: %s", setting.c_str());
  }
  return AccountServerUrl(L"/api/stat");
}

WebAPIHelper::Timeouts StatsTimeouts() {
  WebAPIHelper::Timeouts limits;
  limits.resolveMs = 2000;
  limits.connectMs = 2000;
  limits.sendMs = 2000;
  limits.receiveMs = 3000;
  limits.totalMs = 6000;
  limits.curlConnectSeconds = 2;
  limits.curlTotalSeconds = 3;
  return limits;
}

bool UsageStats::SendUsageStats() {
  if (suppressed || !enabled) return false;
  LogDebug(L"Data for send, InstallId: %s", installId.c_str());
  std::string body;
  // An encryption failure returns before enabled is cleared, so a later call may try again.
  if (!UsageRequestBody(UsageEventRecord(*this), body)) return false;
  std::wstring responseHeaders;
  std::string response;
  const bool sent =
      WebAPIHelper::Request(UsageStatsUrl(), body, L"POST", L"", responseHeaders, response, StatsTimeouts()).ok;
  const std::wstring responseText = Utf8ToWide(response);
  if (sent) {
    LogDebug(L"HTTP -Succeed to send stat request, response: %s", responseText.c_str());
  } else {
    LogDebug(L"HTTP - Failed to send stat request, response: %s", responseText.c_str());
  }
  // Disarmed whatever the HTTP result, so true means a request was attempted, not that the server
  // accepted it.
  enabled = false;
  return true;
}
