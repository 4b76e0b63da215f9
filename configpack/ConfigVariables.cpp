/*
 * Builds the configuration package's variable table and expands it into texts.
 * ReadVariableEnvironment gathers the time and folders, and BuildVariableTable turns them and the
 * document's top-level scalar members into "%name%" entries. SubstituteVariables must then run
 * once over the finished table. ExpandVariables, also used by the item readers, replaces names in
 * ordinal table order.
 */
#include "configpack/ConfigVariables.h"

#include <windows.h>
#include <shlobj.h>

#include <ctime>

#include "common/InstallLog.h"
#include "common/JsonText.h"
#include "common/TextConvert.h"
#include "system/WindowsInfo.h"

namespace {

// An over-long value is left out rather than cut: a cut folder name names another folder.
std::wstring EnvironmentText(const wchar_t* name) {
  wchar_t buffer[MAX_PATH] = {};
  DWORD n = ::GetEnvironmentVariableW(name, buffer, MAX_PATH);
  // When the buffer is too small, the call returns the size it needs, at least MAX_PATH, so that
  // case is treated as unset.
  if (n == 0 || n >= MAX_PATH) return {};
  return std::wstring(buffer, n);
}

// Replaces each occurrence of `name` by `value`, the search going on after the inserted value,
// so a value that contains the name is inserted once per occurrence and never re-expanded.
bool ReplaceOccurrences(std::wstring& text, const std::wstring& name, const std::wstring& value) {
  if (name.empty()) return false;
  bool replaced = false;
  size_t at = text.find(name);
  while (at != std::wstring::npos) {
    text.replace(at, name.size(), value);
    replaced = true;
    // The search resumes after the inserted value. Example: text "%a%x", name "%a%", value "[%a%]"
    // gives "[%a%]x", and the next search starts at index 5, so it cannot loop.
    at = text.find(name, at + value.size());
  }
  return replaced;
}

}  // namespace

VariableEnvironment ReadVariableEnvironment() {
  VariableEnvironment environment;
  std::time_t now = std::time(nullptr);
  std::tm local = {};
  wchar_t stamp[64] = {};
  // The timestamp stays empty when the local time or its formatting fails.
  if (localtime_s(&local, &now) == 0 && std::wcsftime(stamp, 64, L"%Y-%m-%d %H:%M:%S", &local) > 0) {
    environment.timestamp = stamp;
  }
  environment.programData = EnvironmentText(L"ProgramData");
  environment.publicFolder = EnvironmentText(L"public");
  environment.systemRoot = EnvironmentText(L"systemroot");
  // On 64-bit Windows, the 32-bit common files folder is chosen.
  environment.commonFiles = EnvironmentText(Is64BitWindows() ? L"CommonProgramFiles(x86)" : L"CommonProgramFiles");
  wchar_t appData[MAX_PATH] = {};
  if (SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData))) {
    environment.hasAppData = true;
    environment.appData = appData;
  }
  return environment;
}

VariableTable BuildVariableTable(const nlohmann::json& document, const std::wstring& packagePath,
                                 const VariableEnvironment& environment) {
  VariableTable table;
  size_t slash = packagePath.rfind(L'\\');
  // Keeps the trailing backslash: "C:\p\pack.json" gives "C:\p\".
  if (slash != std::wstring::npos) table[L"%~dp0"] = packagePath.substr(0, slash + 1);
  table[L"%Timestamp%"] = environment.timestamp;
  table[L"%ProgramData%"] = environment.programData;
  table[L"%public%"] = environment.publicFolder;
  table[L"%systemroot%"] = environment.systemRoot;
  table[L"%commonfiles%"] = environment.commonFiles;
  if (environment.hasAppData) table[L"%appdata%"] = environment.appData;

  if (!document.is_object()) return table;
  // The document's members are kept in byte order of their UTF-8 names.
  for (const auto& member : document.items()) {
    const nlohmann::json& value = member.value();
    std::wstring text;
    if (value.is_string()) {
      text = Utf8ToWide(value.get_ref<const std::string&>());
    } else if (value.is_boolean()) {
      // JSON true and false become "yes" and "no".
      text = value.get<bool>() ? L"yes" : L"no";
    } else if (value.is_number()) {
      text = Utf8ToWide(JsonTextOf(value));
    } else {
      continue;
    }
    // A document member can overwrite a built-in entry, such as "Timestamp". A value is expanded
    // only with entries made so far: with "a":"%b%x" and "b":"y", %a% stays "%b%x" until
    // SubstituteVariables turns it into "yx".
    table[L"%" + Utf8ToWide(member.key()) + L"%"] = ExpandVariables(text, table);
  }
  return table;
}

void SubstituteVariables(VariableTable& table) {
  for (auto& entry : table) {
    // Only values that hold a '%' are rewritten.
    if (entry.second.find(L'%') == std::wstring::npos) continue;
    std::wstring value = entry.second;
    // Later entries see values already rewritten earlier in this pass, but there is only one pass,
    // so longer chains of references can remain.
    for (const auto& other : table) ReplaceOccurrences(value, other.first, other.second);
    entry.second = value;
  }
}

std::wstring ExpandVariables(const std::wstring& text, const VariableTable& table) {
  if (text.find(L'%') == std::wstring::npos) return text;
  std::wstring result = text;
  for (const auto& entry : table) {
    ReplaceOccurrences(result, entry.first, entry.second);
    // Stops as soon as no '%' is left, so the remaining entries are not searched.
    if (result.find(L'%') == std::wstring::npos) return result;
  }
  // Leftover "%1" or "%L" is expected and not logged; any other leftover '%' is.
  if (text.find(L"%1") == std::wstring::npos && text.find(L"%L") == std::wstring::npos) {
    LogInfo(L"It seems the original str is not fully parsed, oriStr: %s", text.c_str());
  }
  return result;
}
