// Reading a handler's section and the members of its items. A member that is missing or of the
// wrong JSON type counts as absent; nothing here can fail on a hostile document.
#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "configpack/ConfigVariables.h"

// The named member when it is an array, else null.
const nlohmann::json* ConfigSection(const nlohmann::json& document, const char* name);

// A string member converted to wide text. False when absent.
bool ItemText(const nlohmann::json& item, const char* key, std::wstring& out);
// A string member, converted and expanded. False when absent.
bool ItemExpanded(const nlohmann::json& item, const char* key, const VariableTable& variables,
                  std::wstring& out);
// True only for a boolean member that is true.
bool ItemFlag(const nlohmann::json& item, const char* key);
// A number member. False when absent.
bool ItemNumber(const nlohmann::json& item, const char* key, double& out);
// The non-empty strings of an array member, converted and (with `variables`) expanded.
std::vector<std::wstring> ItemTexts(const nlohmann::json& item, const char* key, const VariableTable* variables);
