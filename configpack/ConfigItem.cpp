/*
 * Reads a configuration document through one lookup, Member, which gives null for a missing key or
 * when the item is not an object. Each reader then checks the JSON type it expects and treats any
 * other type as absent. Text members are converted from UTF-8 to wide text, and ItemExpanded and
 * ItemTexts also run them through ExpandVariables.
 */
#include "configpack/ConfigItem.h"

#include "common/TextConvert.h"

namespace {

const nlohmann::json* Member(const nlohmann::json& item, const char* key) {
  if (!item.is_object()) return nullptr;
  auto found = item.find(key);
  // Dereferencing the iterator gives the stored member itself, so the pointer stays valid while
  // `item` lives.
  return found == item.end() ? nullptr : &*found;
}

}  // namespace

const nlohmann::json* ConfigSection(const nlohmann::json& document, const char* name) {
  const nlohmann::json* section = Member(document, name);
  return section && section->is_array() ? section : nullptr;
}

bool ItemText(const nlohmann::json& item, const char* key, std::wstring& out) {
  const nlohmann::json* value = Member(item, key);
  if (!value || !value->is_string()) return false;
  // get_ref reads the stored string in place; the string type was checked just before.
  out = Utf8ToWide(value->get_ref<const std::string&>());
  return true;
}

bool ItemExpanded(const nlohmann::json& item, const char* key, const VariableTable& variables,
                  std::wstring& out) {
  if (!ItemText(item, key, out)) return false;
  out = ExpandVariables(out, variables);
  return true;
}

bool ItemFlag(const nlohmann::json& item, const char* key) {
  const nlohmann::json* value = Member(item, key);
  // A string "true" or the number 1 gives false.
  return value && value->is_boolean() && value->get<bool>();
}

bool ItemNumber(const nlohmann::json& item, const char* key, double& out) {
  const nlohmann::json* value = Member(item, key);
  if (!value || !value->is_number()) return false;
  out = value->get<double>();
  return true;
}

std::vector<std::wstring> ItemTexts(const nlohmann::json& item, const char* key, const VariableTable* variables) {
  std::vector<std::wstring> texts;
  const nlohmann::json* value = Member(item, key);
  if (!value || !value->is_array()) return texts;
  for (const auto& entry : *value) {
    // Non-string and empty entries are dropped, so a result's index need not match the entry's
    // position in the array.
    if (!entry.is_string() || entry.get_ref<const std::string&>().empty()) continue;
    std::wstring text = Utf8ToWide(entry.get_ref<const std::string&>());
    // A null table leaves texts unexpanded.
    texts.push_back(variables ? ExpandVariables(text, *variables) : text);
  }
  return texts;
}
