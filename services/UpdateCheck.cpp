/*
 * Asks the update server whether a newer installer must be fetched and turns its JSON answer into
 * an UpdateOffer. CheckForUpdate requests UpdateCheckUrl and refuses any answer that
 * SignedAnswerAccepted rejects. It then hands the body to EvaluateUpdateResponse. That function
 * picks the first entry with appid "0" that is forced or has a qualifying minversion, provided its
 * own version and url are usable.
 */
#include "services/UpdateCheck.h"

#include <nlohmann/json.hpp>

#include "common/InstallLog.h"
#include "common/JsonText.h"
#include "common/TextConvert.h"
#include "net/WebAPIHelper.h"
#include "services/ContentSignature.h"
#include "services/ManifestUrl.h"
#include "services/ServerSettings.h"
#include "system/FileDigest.h"
#include "system/FileHelpers.h"

namespace {

using json = nlohmann::json;

// "isForce" is a boolean, or a number whose integer part is not 0.
bool IsForced(const json& entry) {
  auto it = entry.find("isForce");
  if (it == entry.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number_integer()) return it->get<int64_t>() != 0;
  if (it->is_number_unsigned()) return it->get<uint64_t>() != 0;
  // Floats count by their integer part, so 0.5 is not forced and -1.2 is.
  if (it->is_number_float()) {
    double value = it->get<double>();
    return value >= 1.0 || value <= -1.0;
  }
  // Strings such as "1", null, arrays and objects are never forcing.
  return false;
}

// A non-empty string member as wide text; empty when absent, empty or of another type.
std::wstring TextMember(const json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return {};
  return Utf8ToWide(it->get<std::string>());
}

void ReadSha256(const json& entry, UpdateOffer& offer) {
  auto it = entry.find("sha256");
  // hasSha256 depends only on whether the key is present. A null or numeric value keeps it true
  // with sha256 left empty, which IsSha256Text rejects and which no archive can match.
  offer.hasSha256 = it != entry.end();
  offer.sha256.clear();
  if (!offer.hasSha256) return;
  if (it->is_string()) offer.sha256 = ToLowerWide(Utf8ToWide(it->get<std::string>()));
  // A digest that cannot be compared must not turn into an unverified update.
  if (!IsSha256Text(offer.sha256))
    LogError(L"The update's sha256 is not 64 hexadecimal digits; the archive cannot match it.");
}

}  // namespace

std::wstring UpdateCheckUrl() {
  std::wstring url;
  // The hub's value is used as given, without the checks that ParseAccountOrigin applies to the
  // origin override.
  if (HubSetting("versionServer", url)) return url;
  return AccountServerUrl(L"/api/update/check");
}

UpdateCheckResult EvaluateUpdateResponse(const std::string& body, const std::wstring& runningVersion,
                                         UpdateOffer& offer) {
  json doc = ParseJsonText(body);
  // A body that is not a JSON object counts as no update, not as a failure.
  if (doc.is_discarded() || !doc.is_object()) return UpdateCheckResult::NoUpdate;
  auto code = doc.find("code");
  // Only a number other than 0 fails the check. An absent or non-numeric "code" is read as
  // success.
  if (code != doc.end() && code->is_number() && code->get<double>() != 0.0) {
    LogInfo(L"Request update check, the code is not 0,  response: %s", Utf8ToWide(body).c_str());
    return UpdateCheckResult::Failed;
  }
  auto result = doc.find("result");
  if (result == doc.end() || !result->is_array()) return UpdateCheckResult::NoUpdate;
  for (const json& entry : *result) {
    if (!entry.is_object()) continue;
    auto appid = entry.find("appid");
    // Only installer entries, whose appid is the string "0", are considered; a numeric 0 is
    // skipped.
    if (appid == entry.end() || !appid->is_string() || appid->get<std::string>() != "0") continue;

    bool needUpdate = IsForced(entry);
    if (needUpdate) LogInfo(L"Update Check Done, It is force update, update it.");
    if (!needUpdate) {
      // The test is >= 0 rather than > 0, so a comparison result of 0 also leads to an update.
      auto minversion = entry.find("minversion");
      if (minversion != entry.end() && minversion->is_string() &&
          VersionCompare(Utf8ToWide(minversion->get<std::string>()), runningVersion) >= 0) {
        LogInfo(L"Update Check Done, the current version is lower than minversion, update it.");
        needUpdate = true;
      }
    }
    if (!needUpdate) {
      LogInfo(L"Update Check Done, no need to update it.");
      continue;
    }
    std::wstring version = TextMember(entry, "version");
    std::wstring url = TextMember(entry, "url");
    // An entry that needs an update but has no version, an older version or no url is skipped, and
    // the search goes on. A version equal to the running one is accepted.
    if (version.empty() || VersionCompare(version, runningVersion) < 0 || url.empty()) continue;
    offer.url = url;
    offer.version = version;
    ReadSha256(entry, offer);
    return UpdateCheckResult::Update;
  }
  return UpdateCheckResult::NoUpdate;
}

UpdateCheckResult CheckForUpdate(const std::function<void(int)>& progress, UpdateOffer& offer, DWORD& status) {
  const std::wstring url = UpdateCheckUrl();
  LogInfo(L"Start Update Check - url: %s", url.c_str());
  progress(0);
  std::wstring headers;
  std::string body;
  const WebApiResult result = WebAPIHelper::Request(url, std::string(), L"Get", std::wstring(), headers, body);
  // status is copied before the result is judged, so the caller also sees it when the request
  // failed.
  status = result.status;
  if (!result) {
    LogInfo(L"Request update check returns false : %s", Utf8ToWide(body).c_str());
    return UpdateCheckResult::Failed;
  }
  progress(50);
  // An answer that cannot show it comes from the vendor offers nothing to run.
  if (!SignedAnswerAccepted(body, headers, L"update check answer")) return UpdateCheckResult::Failed;
  // kInstallerVersion is the running version, the same one sent with manifest requests.
  return EvaluateUpdateResponse(body, kInstallerVersion, offer);
}
