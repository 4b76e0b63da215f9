// The "registry" section: values written on installation, removed on uninstallation when the
// item asks for it.
#include <windows.h>

#include <cmath>

#include "common/InstallLog.h"
#include "common/UniqueHandle.h"
#include "configpack/ConfigHandlers.h"
#include "configpack/ConfigItem.h"
#include "system/FileHelpers.h"

namespace {

// One parsed registry item: its root key, the subkey path below that root, the value name, the
// type, and the view flag added to every open and delete.
struct RegistryItem {
  HKEY root = HKEY_LOCAL_MACHINE;
  std::wstring keyPath;
  std::wstring valueName;
  bool isDword = false;
  REGSAM view = 0;
};

// Expects an already upper-cased name. Any name not listed here, including an unknown one, falls
// back to HKEY_LOCAL_MACHINE.
HKEY RootByName(const std::wstring& upperName) {
  if (upperName == L"HKCU" || upperName == L"HKEY_CURRENT_USER") return HKEY_CURRENT_USER;
  if (upperName == L"HKCR" || upperName == L"HKEY_CLASSES_ROOT") return HKEY_CLASSES_ROOT;
  return HKEY_LOCAL_MACHINE;
}

// Only ASCII letters change, e.g. "hkcu" becomes "HKCU", so root names match whatever case the
// item uses.
std::wstring UpperAscii(std::wstring text) {
  for (wchar_t& c : text) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  return text;
}

// False (logged where a line is due) for an item that names no usable key or type.
bool ReadRegistryItem(const nlohmann::json& item, const VariableTable& variables, RegistryItem& out) {
  std::wstring path;
  if (!ItemExpanded(item, "path", variables, path)) return false;
  if (path.empty()) {
    LogInfo(L"find one invalid registry item, no key path");
    return false;
  }
  // The path is split at its first backslash: "HKCU\\Software\\App" gives the root HKCU and the
  // key "Software\\App".
  size_t slash = path.find(L'\\');
  // An empty key after the root would make a removal take the whole root with it.
  if (slash == std::wstring::npos || slash + 1 == path.size()) {
    LogInfo(L"find one invalid registry item, invalid key path");
    return false;
  }
  out.root = RootByName(UpperAscii(path.substr(0, slash)));
  out.keyPath = path.substr(slash + 1);
  std::wstring type = L"REG_SZ";
  ItemText(item, "type", type);
  // An absent type means REG_SZ. Any type other than the two listed skips the item without a log
  // line.
  if (type != L"REG_SZ" && type != L"REG_DWORD") return false;
  out.isDword = type == L"REG_DWORD";
  // A missing name leaves valueName empty, which addresses the key's default value.
  ItemExpanded(item, "name", variables, out.valueName);
  out.view = ItemFlag(item, "64key") ? KEY_WOW64_64KEY : 0;
  return true;
}

// NaN, infinities and magnitudes from about 9.2e18 upward give 0. Other values are truncated
// toward zero to 64 bits and keep their low 32 bits, so -1 becomes 0xFFFFFFFF.
DWORD NumberAsDword(double number) {
  if (!std::isfinite(number) || number <= -9.2e18 || number >= 9.2e18) return 0;
  return static_cast<DWORD>(static_cast<long long>(number));
}

// 7000 ... 11000 from the major version of the system's browser engine; false when unreadable.
bool BrowserEmulationValue(DWORD& value) {
  wchar_t system[MAX_PATH] = {};
  UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
  // A result of MAX_PATH or more means the buffer was too small.
  if (n == 0 || n >= MAX_PATH) return false;
  std::wstring version = FileVersionText(std::wstring(system, n) + L"\\mshtml.dll");
  if (version.empty()) return false;
  // The text before the first dot is the major version: "11.0.19041.1" gives "11" and 11000. Any
  // major not listed, including ones below 7, also gives 11000.
  std::wstring major = version.substr(0, version.find(L'.'));
  if (major == L"7") value = 7000;
  else if (major == L"8") value = 8000;
  else if (major == L"9") value = 9000;
  else if (major == L"10") value = 10000;
  else value = 11000;
  return true;
}

void WriteItem(const nlohmann::json& item, const RegistryItem& reg, const VariableTable& variables) {
  // Writing needs only query and set rights. The view flag keeps both the open and the create in
  // the same 32- or 64-bit view.
  REGSAM access = KEY_QUERY_VALUE | KEY_SET_VALUE | reg.view;
  UniqueRegKey key;
  // An existing key is opened first, and the key is created only when that open fails.
  if (::RegOpenKeyExW(reg.root, reg.keyPath.c_str(), 0, access, key.receive()) != ERROR_SUCCESS &&
      ::RegCreateKeyExW(reg.root, reg.keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                        key.receive(), nullptr) != ERROR_SUCCESS) {
    LogInfo(L"Failed to create key %s", reg.keyPath.c_str());
    return;
  }
  LONG status;
  if (reg.isDword) {
    double number = 0;
    DWORD value = ItemNumber(item, "data", number) ? NumberAsDword(number) : 0;
    // The ieautomatic flag replaces the item's number with the browser-engine value; when that
    // value cannot be read, the item's own number stays.
    if (ItemFlag(item, "ieautomatic")) BrowserEmulationValue(value);
    status = ::RegSetValueExW(key.get(), reg.valueName.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                              sizeof(value));
  } else {
    std::wstring data;
    ItemExpanded(item, "data", variables, data);
    // The size includes the terminating null: "abc" is 4 wide characters, 8 bytes.
    status = ::RegSetValueExW(key.get(), reg.valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                              static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  }
  if (status != ERROR_SUCCESS) {
    LogInfo(L"Failed to set registry, keyPath:%s, keyName: %s", reg.keyPath.c_str(), reg.valueName.c_str());
  }
}

// Deletions use the same registry view as the opening: an item written to the 64-bit view is
// removed there, and a same-named key in the 32-bit view is left alone.
void RemoveItem(const nlohmann::json& item, const RegistryItem& reg) {
  double remove = 0;
  // A remove of 0 or an absent remove keeps everything. A value of 1 deletes the whole key, and
  // any other number deletes only the value and then the key if it is left empty.
  if (!ItemNumber(item, "remove", remove) || remove == 0) return;
  UniqueRegKey key;
  if (::RegOpenKeyExW(reg.root, reg.keyPath.c_str(), 0,
                      KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_ENUMERATE_SUB_KEYS | reg.view,
                      key.receive()) != ERROR_SUCCESS) {
    return;
  }
  if (remove == 1) {
    // The probe handle is closed before the key itself is deleted.
    key.reset();
    UniqueRegKey whole;
    if (::RegOpenKeyExW(reg.root, reg.keyPath.c_str(), 0, KEY_ALL_ACCESS | reg.view, whole.receive()) ==
        ERROR_SUCCESS) {
      ::RegDeleteTreeW(whole.get(), nullptr);
    }
    // RegDeleteTreeW with a null subkey empties the key but keeps it. After the handle is closed,
    // the now empty key is deleted through its root.
    whole.reset();
    ::RegDeleteKeyExW(reg.root, reg.keyPath.c_str(), reg.view, 0);
    return;
  }
  ::RegDeleteValueW(key.get(), reg.valueName.c_str());
  // The key is deleted only when no subkeys and no values remain, so values written there by other
  // items survive.
  DWORD subKeys = 0, values = 0;
  if (::RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr) == ERROR_SUCCESS &&
      subKeys == 0 && values == 0) {
    key.reset();
    ::RegDeleteKeyExW(reg.root, reg.keyPath.c_str(), reg.view, 0);
  }
}

}  // namespace

// Always returns true: unparsable items are skipped, and write or delete failures are only logged.
// An absent section counts as done.
bool handleRegistry(const nlohmann::json& document, bool uninstall, const VariableTable& variables) {
  const nlohmann::json* section = ConfigSection(document, "registry");
  if (!section) return true;
  LogInfo(L"start to work on handleRegistry");
  for (const nlohmann::json& item : *section) {
    RegistryItem reg;
    if (!ReadRegistryItem(item, variables, reg)) continue;
    if (uninstall) {
      RemoveItem(item, reg);
    } else {
      WriteItem(item, reg, variables);
    }
  }
  return true;
}
