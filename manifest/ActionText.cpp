/*
 * Turns action texts into manifest items and install steps. Uninstall texts become items that
 * carry only an uninstall id, plus an optional "id". The id comes from the text itself, from a
 * folder matched against the main bookkeeping key, or, for "all" and "allVL", from every value of
 * the bookkeeping keys with the shared components moved last. Install texts are parsed as JSON,
 * each member becoming item text. ActionSteps routes every item by its uninstall id to the
 * runtime, .NET or application builder and drops the whole list for a manifest error as soon as
 * one item fails its checks.
 */
#include "manifest/ActionText.h"

#include <windows.h>
#include <objbase.h>  // common/UniqueHandle.h uses COM without including it

#include <nlohmann/json.hpp>

#include "common/InstallLog.h"
#include "common/JsonText.h"
#include "common/Registry.h"
#include "common/TextConvert.h"
#include "manifest/ItemBuilders.h"
#include "manifest/ManifestParser.h"
#include "manifest/ManifestText.h"
#include "manifest/SystemChecks.h"

using json = nlohmann::json;

// Each value's data under these keys is an uninstall id; under the main key the value's name is
// the product's folder, which UninstallIdForFolder matches against.
const wchar_t kMainBookkeepingKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\tavopack\\0";
const wchar_t kVlBookkeepingKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\tavopack\\1";

namespace {

const wchar_t kCommon[] = L"Tavo Common";
const wchar_t kCommonVl[] = L"Tavo Common VL";

// Flattens one JSON member to item text: strings as they are, integers in decimal, floats through
// "%f" (1.5 becomes "1.500000"), booleans as "yes" or "no", and null, arrays and objects as empty
// text. Unsigned is tested before integer because the integer test also accepts unsigned values,
// which would then go through long long.
std::wstring MemberText(const json& value) {
  if (value.is_string()) return Utf8ToWide(value.get_ref<const std::string&>());
  if (value.is_number_unsigned()) return std::to_wstring(value.get<unsigned long long>());
  if (value.is_number_integer()) return std::to_wstring(value.get<long long>());
  if (value.is_number_float()) return FormatWide(L"%f", value.get<double>());
  if (value.is_boolean()) return value.get<bool>() ? L"yes" : L"no";
  return std::wstring();
}

// A non-object, such as a number inside an install array, gives an empty item.
ManifestItem ItemFromObject(const json& object) {
  ManifestItem item;
  if (!object.is_object()) return item;
  for (auto it = object.begin(); it != object.end(); ++it) item.emplace(Utf8ToWide(it.key()), MemberText(it.value()));
  return item;
}

// The data of every string value under the key in HKLM, in the order they are read; the value
// names are dropped.
std::vector<std::wstring> RegisteredIds(const wchar_t* keyPath) {
  std::vector<std::wstring> ids;
  for (auto& value : ReadRegStringValues(HKEY_LOCAL_MACHINE, keyPath)) ids.push_back(std::move(value.second));
  return ids;
}

// The shared components go last, so that the products that need them are removed first.
std::vector<ManifestItem> UninstallItemsWithCommonLast(std::vector<std::wstring> ids,
                                                       const std::vector<std::wstring>& lastOnes) {
  // Ids keep their order, except those in lastOnes, which are held back and appended in lastOnes'
  // order, once each however often they occurred. Example: ids A, "Tavo Common", B, "Tavo Common
  // VL" with lastOnes {VL, Common} give A, B, Tavo Common VL, Tavo Common.
  std::vector<ManifestItem> items;
  std::vector<bool> seen(lastOnes.size(), false);
  for (std::wstring& id : ids) {
    bool isCommon = false;
    for (size_t i = 0; i < lastOnes.size(); ++i) {
      if (id == lastOnes[i]) seen[i] = isCommon = true;
    }
    if (!isCommon) items.push_back({{L"uninstallid", std::move(id)}});
  }
  for (size_t i = 0; i < lastOnes.size(); ++i) {
    if (seen[i]) items.push_back({{L"uninstallid", lastOnes[i]}});
  }
  return items;
}

std::vector<ManifestItem> ParseUninstallText(const std::wstring& text) {
  // "all" gathers the main key's ids, then the VL key's, and sends both common components to the
  // end, the VL one first.
  if (text == L"all") {
    std::vector<std::wstring> ids = RegisteredIds(kMainBookkeepingKey);
    for (std::wstring& id : RegisteredIds(kVlBookkeepingKey)) ids.push_back(std::move(id));
    return UninstallItemsWithCommonLast(std::move(ids), {kCommonVl, kCommon});
  }
  if (text == L"allVL") return UninstallItemsWithCommonLast(RegisteredIds(kVlBookkeepingKey), {kCommonVl});
  // An array is not a valid uninstall text and yields no items.
  if (!text.empty() && text[0] == L'[') return {};
  // Any other text that does not start with "{" is taken whole as one uninstall id.
  if (text.empty() || text[0] != L'{') return {{{L"uninstallid", text}}};

  json object = ParseJsonText(WideToUtf8(text));
  if (object.is_discarded() || !object.is_object()) return {};
  ManifestItem item;
  auto uninstallId = object.find("uninstallid");
  auto folder = object.find("installfolder");
  // "uninstallid" wins over "installfolder"; a folder with no registered product, or neither
  // member given as a string, yields no items.
  if (uninstallId != object.end() && uninstallId->is_string()) {
    item[L"uninstallid"] = MemberText(*uninstallId);
  } else if (folder != object.end() && folder->is_string()) {
    std::wstring id = UninstallIdForFolder(MemberText(*folder));
    if (id.empty()) return {};
    item[L"uninstallid"] = id;
  } else {
    return {};
  }
  // An optional "id" string is carried into the item as well.
  auto id = object.find("id");
  if (id != object.end() && id->is_string()) item[L"id"] = MemberText(*id);
  return {item};
}

std::vector<ManifestItem> ParseInstallText(const std::wstring& text) {
  // The first character fixes the expected shape: "{" must parse to an object and "[" to an array;
  // anything else, or a parse failure, is logged and yields no items.
  if (text.empty() || (text[0] != L'{' && text[0] != L'[')) return {};
  json parsed = ParseJsonText(WideToUtf8(text));
  bool wanted = !parsed.is_discarded() && (text[0] == L'{' ? parsed.is_object() : parsed.is_array());
  if (!wanted) {
    LogError(L"cannot parse action: %s", text.c_str());
    return {};
  }
  if (parsed.is_object()) return {ItemFromObject(parsed)};
  std::vector<ManifestItem> items;
  for (const json& element : parsed) items.push_back(ItemFromObject(element));
  return items;
}

const std::vector<std::wstring> kDotNetKeys = {L"filename", L"url", L"parameter", L"displayname", L"checkreg"};
const std::vector<std::wstring> kDotNetNames = {L"filename ", L"url ", L"parameter ", L"displayname ", L"checkreg"};

void Append(StepList& list, StepList&& more) {
  for (InstallStep& step : more) list.push_back(std::move(step));
}

// Outcome of one item: its steps were appended, or the whole list is to become ManifestError.
enum class ItemResult { Ok, Error };

// A 64-bit runtime on 32-bit Windows is skipped without error. The runtime counts as stale when a
// check the item names, registry or file, rejects it against minversion; a check the item does not
// name plays no part.
ItemResult RuntimeItem(const ManifestItem& item, bool for64Bit, const StepBuildContext& context, StepList& steps) {
  if (for64Bit && !context.is64BitWindows) return ItemResult::Ok;
  std::wstring missingLine;
  if (!CheckRequiredKeys(item, kRuntimeRequiredKeys, kRuntimeMissingNames, missingLine)) {
    LogError(L"parse ini item :%s error", ItemValue(item, L"uninstallid").c_str());
    LogError(L"%s", missingLine.c_str());
    return ItemResult::Error;
  }
  if (!CheckItemFileName(item) || !CheckItemSha256(item)) return ItemResult::Error;
  bool is32Bit = !for64Bit;
  std::wstring minimum = ItemValue(item, L"minversion");
  bool registryStale =
      ItemHas(item, L"checkreg") && !RuntimeRegistryCurrent(ItemValue(item, L"checkreg"), minimum, is32Bit);
  bool fileStale = ItemHas(item, L"checkfile") && !RuntimeFileCurrent(is32Bit, ItemValue(item, L"checkfile"), minimum);
  if (registryStale || fileStale) {
    // Repair arguments are passed only when exactly one check says stale, for example checkreg
    // stale with no checkfile, or checkfile stale while checkreg is current; when both are stale,
    // the install runs without them.
    std::wstring repair = (registryStale != fileStale) ? kRepairArguments : L"";
    Append(steps, PrerequisiteSteps(item, repair, false, context));
  } else if (context.daemon) {
    // The hub still expects the download and install events of every item it asked for.
    Append(steps, PrerequisiteSteps(item, L"", true, context));
  }
  return ItemResult::Ok;
}

// Besides the common required keys, a .NET item needs minversion; its install steps are added when
// DotNetCurrent rejects the checkreg location against that minimum.
ItemResult DotNetItem(const ManifestItem& item, const StepBuildContext& context, StepList& steps) {
  std::wstring missingLine;
  if (!CheckRequiredKeys(item, kDotNetKeys, kDotNetNames, missingLine)) {
    LogError(L"parse ini item :%s", ItemValue(item, L"uninstallid").c_str());
    LogError(L"%s", missingLine.c_str());
    return ItemResult::Error;
  }
  // Without a minimum release there is nothing to compare with.
  if (!ItemHas(item, L"minversion")) {
    LogError(L"parse ini item :%s", ItemValue(item, L"uninstallid").c_str());
    LogError(L"essencial elements missing- minversion");
    return ItemResult::Error;
  }
  if (!CheckItemFileName(item) || !CheckItemSha256(item)) return ItemResult::Error;
  if (!DotNetCurrent(ItemValue(item, L"checkreg"), ItemValue(item, L"minversion"))) {
    Append(steps, PrerequisiteSteps(item, L"", false, context));
  } else if (context.daemon) {
    Append(steps, PrerequisiteSteps(item, L"", true, context));
  }
  return ItemResult::Ok;
}

// Besides adding steps, this may change the header: each item with launchfile overwrites
// header.launchFile, so the last such item wins.
ItemResult ApplicationItem(const ManifestItem& item, const StepBuildContext& context, ManifestHeader& header,
                           StepList& steps) {
  std::wstring missingLine;
  if (!CheckRequiredKeys(item, kApplicationRequiredKeys, kApplicationMissingNames, missingLine)) {
    LogError(L"%s", missingLine.c_str());
    return ItemResult::Error;
  }
  if (!CheckItemFileName(item) || !CheckItemSha256(item)) return ItemResult::Error;
  if (ItemHas(item, L"launchid")) ApplyLaunchId(ItemValue(item, L"launchid"), header);
  if (ItemHas(item, L"launchfile")) header.launchFile = ItemValue(item, L"launchfile");

  // The step kind follows the item's file name; a file name of kind None adds no steps but is no
  // error.
  switch (ItemKindOf(ItemValue(item, L"filename"))) {
    case ItemKind::Setup:
      Append(steps, SetupSteps(item, context));
      break;
    case ItemKind::Archive: {
      Append(steps, ArchiveSteps(item, context));
      std::wstring uninstallId = ItemValue(item, L"uninstallid");
      // The installer's own package: the hub-driven run goes on from the updated copy.
      if (context.daemon && (uninstallId == L"0" || uninstallId == L"TavoInstaller")) {
        InstallStep restart;
        restart.type = StepType::RestartInstaller;
        steps.push_back(std::move(restart));
      }
      break;
    }
    case ItemKind::None:
      break;
  }
  return ItemResult::Ok;
}

}  // namespace

std::wstring UninstallIdForFolder(const std::wstring& folder) {
  // Matching is case-insensitive and on backslashes, so "c:/tavo/hub" finds a folder registered as
  // "C:\Tavo\Hub\"; values are tried in the order they are read and the first match wins.
  std::wstring wanted = WithBackslashes(folder);
  for (const auto& value : ReadRegStringValues(HKEY_LOCAL_MACHINE, kMainBookkeepingKey)) {
    std::wstring_view registered = value.first;
    while (!registered.empty() && registered.back() == L'\\') registered.remove_suffix(1);
    // The key's default value has no name and stands for no folder.
    if (registered.empty() || !StartsWithNoCase(wanted, registered)) continue;
    // The registered folder must be the folder itself or one of its parents: "C:\Tavo\Hub" does
    // not own "C:\Tavo\HubPlus".
    if (wanted.size() == registered.size() || wanted[registered.size()] == L'\\') return value.second;
  }
  return std::wstring();
}

std::vector<ManifestItem> ParseActionText(ActionMode mode, const std::wstring& text) {
  return mode == ActionMode::Uninstall ? ParseUninstallText(text) : ParseInstallText(text);
}

// Items are built in order; the first one that fails its checks throws away every step gathered so
// far, and the result is ManifestErrorList. A text that yields no items gets no steps at all, not
// even Finish.
StepList ActionSteps(const std::wstring& text, const StepBuildContext& context, ManifestHeader& header) {
  std::vector<ManifestItem> items = ParseActionText(ActionMode::Install, text);
  StepList steps;
  if (items.empty()) return steps;
  bool hasHub = false;
  for (const ManifestItem& item : items) {
    // The hub item is recognised only by its display name.
    if (ItemValue(item, L"displayname") == L"Tavo Hub") hasHub = true;
    std::wstring uninstallId = ItemValue(item, L"uninstallid");
    ItemResult result;
    if (uninstallId == L"vcredist" || uninstallId == L"vcredist64") {
      result = RuntimeItem(item, uninstallId == L"vcredist64", context, steps);
    } else if (uninstallId == L"dotnet") {
      result = DotNetItem(item, context, steps);
    } else {
      result = ApplicationItem(item, context, header, steps);
    }
    if (result == ItemResult::Error) return ManifestErrorList();
  }
  // A daemon run ends with Finish only when the action included the hub; every other run always
  // gets one.
  if (!context.daemon || hasHub) {
    InstallStep finish;
    finish.type = StepType::Finish;
    steps.push_back(std::move(finish));
  }
  return steps;
}
