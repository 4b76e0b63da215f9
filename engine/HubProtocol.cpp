/*
 * Builds and sends the small JSON events the installer gives the hub, and turns the hub's
 * WM_COPYDATA commands into text and settings. NotifyHub serializes an event with HubEventText and
 * sends it synchronously, with the event code in dwData. DecodeHubCommandText checks the raw
 * block's size and UTF-8 encoding before widening it, and DecodeHubConfiguration reads the
 * configure command's text into optional members.
 */
#include "engine/HubProtocol.h"

#include <nlohmann/json.hpp>

#include "common/JsonText.h"
#include "common/TextConvert.h"

std::string HubEventText(int event, const std::wstring& id, int progress, int installError) {
  // An empty id gives no text at all rather than {"id":""}; NotifyHub still sends the event code,
  // with a zero-length block, as StartRun does for its started event.
  if (id.empty()) return {};
  nlohmann::json doc = nlohmann::json::object();
  doc["id"] = WideToUtf8(id);
  // Only the progress event carries a percentage, so other events never show a stale 0.
  if (event == kHubEventDownloadProgress) doc["progress"] = progress;
  if (installError != 0) doc["installError"] = installError;
  return JsonTextOf(doc);
}

void NotifyHub(HWND hub, HWND self, int event, const std::wstring& id, int progress, int installError) {
  if (!hub || !::IsWindow(hub)) return;
  std::string text = HubEventText(event, id, progress, installError);
  COPYDATASTRUCT data{};
  data.dwData = static_cast<ULONG_PTR>(event);
  data.cbData = static_cast<DWORD>(text.size());
  // SendMessageW returns only after the hub has handled the message, so the local text stays valid
  // for as long as the hub reads it.
  data.lpData = text.empty() ? nullptr : text.data();
  ::SendMessageW(hub, WM_COPYDATA, reinterpret_cast<WPARAM>(self), reinterpret_cast<LPARAM>(&data));
}

bool DecodeHubCommandText(const COPYDATASTRUCT* data, std::wstring& text, std::wstring& error) {
  text.clear();
  if (!data) {
    error = L"no data";
    return false;
  }
  // A zero-length block is a valid, empty command; this is checked before lpData, so a null
  // pointer with size 0 is accepted.
  if (data->cbData == 0) return true;
  if (!data->lpData) {
    error = L"no data block";
    return false;
  }
  if (data->cbData > kMaxHubCommandBytes) {
    error = L"command of " + std::to_wstring(data->cbData) + L" bytes is too large";
    return false;
  }
  std::string_view bytes(static_cast<const char*>(data->lpData), data->cbData);
  // A terminating zero is allowed but not required.
  while (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
  if (!IsValidUtf8(bytes)) {
    error = L"command text is not UTF-8";
    return false;
  }
  text = Utf8ToWide(bytes);
  return true;
}

bool DecodeHubConfiguration(const std::wstring& text, HubConfiguration& config) {
  // Reset first, so a failed parse leaves every member unset.
  config = HubConfiguration();
  nlohmann::json doc = ParseJsonText(WideToUtf8(text));
  if (doc.is_discarded() || !doc.is_object()) return false;
  // A missing or non-string member stays unset: {"launchid":5} leaves launchId empty.
  auto member = [&doc](const char* name) -> std::optional<std::wstring> {
    auto found = doc.find(name);
    if (found == doc.end() || !found->is_string()) return std::nullopt;
    return Utf8ToWide(found->get<std::string>());
  };
  config.installFolder = member("installfolder");
  // An empty install folder counts as absent, which keeps the header's never-empty rule.
  if (config.installFolder && config.installFolder->empty()) config.installFolder.reset();
  config.launchFile = member("launchfile");
  config.launchId = member("launchid");
  return true;
}
