/*
 * Locates the account server, reads single string settings from the hub's JSON settings file, and
 * keeps the download retry policy that the server's general settings may tune. AccountServerOrigin
 * takes the environment override only after ParseAccountOrigin accepts it, and AccountServerUrl
 * and RequestGeneralSettings build on that origin. StartGeneralSettingsRequest runs
 * RequestGeneralSettings on a detached thread against the process-wide policy, so its two atomics
 * may change while other code reads them.
 */
#include "services/ServerSettings.h"

#include <windows.h>
#include <process.h>
#include <shlobj.h>

#include <nlohmann/json.hpp>

#include "common/InstallLog.h"
#include "common/JsonText.h"
#include "common/PathUtil.h"
#include "common/TextConvert.h"
#include "common/UniqueHandle.h"
#include "net/WebAPIHelper.h"
#include "system/FileHelpers.h"

const wchar_t kDefaultAccountOrigin[] = L"https://account.tavo.example";
const wchar_t kAccountOriginVariable[] = L"TAVO_ACCOUNT_ORIGIN";

namespace {

// A JSON number of any kind as an int; -1 when the key is absent or holds something else.
int NumberOr(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return -1;
  // Floats are truncated toward zero, so 2.9 gives 2. NaN fails both comparisons and, like 3e9,
  // gives -1.
  if (it->is_number_float()) {
    double v = it->get<double>();
    // Out-of-range values would be undefined as int: they count as unusable.
    if (!(v > -2147483648.0 && v < 2147483648.0)) return -1;
    return static_cast<int>(v);
  }
  // Unsigned values above INT32_MAX, and signed ones outside the int range, give -1 rather than a
  // wrapped value.
  if (it->is_number_unsigned()) {
    uint64_t v = it->get<uint64_t>();
    return v > 0x7FFFFFFFu ? -1 : static_cast<int>(v);
  }
  int64_t v = it->get<int64_t>();
  return v < INT32_MIN || v > INT32_MAX ? -1 : static_cast<int>(v);
}

unsigned __stdcall GeneralSettingsThreadProc(void*) {
  RequestGeneralSettings(ServerRetryPolicy());
  return 0;
}

}  // namespace

bool ParseAccountOrigin(const std::wstring& value, std::wstring& origin) {
  std::wstring text = value;
  while (!text.empty() && text.back() == L'/') text.pop_back();
  size_t hostStart;
  if (StartsWithNoCase(text, L"https://")) {
    hostStart = 8;
  } else if (StartsWithNoCase(text, L"http://")) {
    hostStart = 7;
  } else {
    return false;
  }
  if (text.size() <= hostStart) return false;
  for (size_t i = hostStart; i < text.size(); ++i) {
    wchar_t c = text[i];
    if (c == L'/' || c == L'?' || c == L'#' || c == L'\\' || c <= L' ' || c == L'@') return false;
  }
  origin = text;
  return true;
}

std::wstring AccountServerOrigin() {
  wchar_t buffer[512];
  DWORD n = ::GetEnvironmentVariableW(kAccountOriginVariable, buffer, ARRAYSIZE(buffer));
  // GetEnvironmentVariableW returns 0 when the variable is unset, and the needed size (512 or
  // more) when the value does not fit. Both cases use the compiled-in origin, the second without a
  // log line.
  if (n > 0 && n < ARRAYSIZE(buffer)) {
    std::wstring origin;
    if (ParseAccountOrigin(std::wstring(buffer, n), origin)) return origin;
    LogError(L"%s is not an http(s) origin, using the built-in account server: %s", kAccountOriginVariable, buffer);
  }
  return kDefaultAccountOrigin;
}

std::wstring AccountServerUrl(const std::wstring& path) { return AccountServerOrigin() + path; }

std::wstring HubSettingsPath() {
  wchar_t appData[MAX_PATH] = {};
  // CSIDL_APPDATA is the roaming folder. A failure or an empty path gives an empty result, which
  // HubSetting treats as no setting.
  if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData))) return {};
  if (appData[0] == L'\0') return {};
  return PathJoin(appData, L"Tavo\\Tavo Hub\\TavoHubSettings.json");
}

bool ReadHubSettingFrom(const std::wstring& file, const std::string& key, std::wstring& value) {
  // Sharing both read and write lets the hub keep the file open for writing while it is read here.
  UniqueHandle handle(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return false;
  LARGE_INTEGER size{};
  // A settings file is small; anything huge is not one.
  if (!::GetFileSizeEx(handle.get(), &size) || size.QuadPart > 16 * 1024 * 1024) return false;
  // The size is at most 16 MiB at this point, so it fits the DWORD passed to ReadFile.
  std::string text(static_cast<size_t>(size.QuadPart), '\0');
  DWORD read = 0;
  // An empty file skips ReadFile. A short read refuses the file rather than parsing part of it.
  if (!text.empty() && (!::ReadFile(handle.get(), text.data(), static_cast<DWORD>(text.size()), &read, nullptr) ||
                        read != text.size()))
    return false;
  nlohmann::json doc = ParseJsonText(text);
  if (doc.is_discarded() || !doc.is_object()) return false;
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return false;
  value = Utf8ToWide(it->get<std::string>());
  return true;
}

bool HubSetting(const std::string& key, std::wstring& value) {
  std::wstring path = HubSettingsPath();
  return !path.empty() && ReadHubSettingFrom(path, key, value);
}

RetryPolicy& ServerRetryPolicy() {
  // A function-local static is built once, even under concurrent first calls, and outlives any
  // window, so the detached settings thread can still write to it.
  static RetryPolicy policy;
  return policy;
}

bool ApplyGeneralSettings(const std::string& body, RetryPolicy& policy) {
  nlohmann::json doc = ParseJsonText(body);
  if (doc.is_discarded() || !doc.is_object()) return false;
  int numbers = NumberOr(doc, "download_retry_numbers");
  int interval = NumberOr(doc, "download_retry_interval");
  // Both values are checked before either is stored, so {"download_retry_numbers": 5,
  // "download_retry_interval": 0} changes nothing. NumberOr's -1 also fails this test, so it is
  // never taken as a setting.
  if (numbers <= 0 || interval <= 0) return false;
  policy.downloadRetryNumbers = numbers;
  policy.downloadRetryInterval = interval;
  return true;
}

// A plain substring test on the lower-cased id: "DevLab_1" contains "vl" and counts as the VL
// variant.
bool IsVlInstallId(const std::wstring& installId) { return ToLowerWide(installId).find(L"vl") != std::wstring::npos; }

bool WantsGeneralSettings(bool localManifestFound, const std::wstring& installId) {
  return !localManifestFound && !IsVlInstallId(installId);
}

void RequestGeneralSettings(RetryPolicy& policy) {
  std::wstring headers;
  std::string body;
  // A GET with an empty body. A failed request leaves the policy as it was.
  if (!WebAPIHelper::Request(AccountServerUrl(L"/api/setting/general"), std::string(), L"GET", std::wstring(),
                             headers, body)) {
    LogInfo(L"Request retry settings false");
    return;
  }
  if (ApplyGeneralSettings(body, policy)) {
    LogInfo(L"Retry settings from server: %d retries, %d seconds countdown.", policy.downloadRetryNumbers.load(),
            policy.downloadRetryInterval.load());
  } else {
    LogInfo(L"Retry settings from server not usable, keeping %d retries, %d seconds countdown.",
            policy.downloadRetryNumbers.load(), policy.downloadRetryInterval.load());
  }
}

bool StartGeneralSettingsRequest() {
  // Detached (the handle goes at once): nobody waits for the answer; it only tunes the retry
  // policy when it comes.
  UniqueHandle thread(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, GeneralSettingsThreadProc, nullptr, 0, nullptr)));
  // _beginthreadex returns 0 on failure, which gives an invalid handle. On success the handle is
  // closed as `thread` leaves scope, and the thread keeps running.
  return thread.valid();
}
