// The configuration package's variables: names with their percent signs ("%appdata%") mapped
// to texts, in ordinal order of the names, and their expansion into the handlers' texts.
#pragma once
#include <map>
#include <string>

#include <nlohmann/json.hpp>

using VariableTable = std::map<std::wstring, std::wstring>;

// Facts the built-in variables come from, gathered by ReadVariableEnvironment; tests set them.
struct VariableEnvironment {
  std::wstring timestamp;     // "%Y-%m-%d %H:%M:%S", local time
  std::wstring programData;   // empty when not set
  std::wstring publicFolder;
  std::wstring systemRoot;
  std::wstring commonFiles;   // the 32-bit common files folder on 64-bit Windows
  bool hasAppData = false;
  std::wstring appData;
};
VariableEnvironment ReadVariableEnvironment();

// The built-in entries, then one per top-level member whose value is a string, a number or a
// boolean ("yes"/"no"), in byte order of the member names, each expanded with the table so far.
VariableTable BuildVariableTable(const nlohmann::json& document, const std::wstring& packagePath,
                                 const VariableEnvironment& environment);

// One pass that replaces, in every value holding a "%", the names of all variables by their
// current values.
void SubstituteVariables(VariableTable& table);

// Replaces the table's variables in `text`, in table order, each inserted value left as it is.
// A "%" left over (other than in "%1" or "%L") is logged; the text is returned in any case.
std::wstring ExpandVariables(const std::wstring& text, const VariableTable& table);
