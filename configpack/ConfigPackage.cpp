/*
 * Runs one configuration package end to end. It reads the file, decrypting it in memory when its
 * name is the package name, strips a UTF-8 byte-order mark and parses the JSON. It builds the
 * variable table, then calls the handlers in a fixed order: the "before" commands first, then
 * registry, file types, server registration, firewall and services, and the "after" commands last.
 * The handlers' results are not checked, so once the document is an object the run returns true.
 */
#include "configpack/ConfigPackage.h"

#include <windows.h>

#include <nlohmann/json.hpp>

#include "common/FileBasics.h"
#include "common/InstallLog.h"
#include "common/JsonText.h"
#include "configpack/ConfigHandlers.h"
#include "configpack/ConfigVariables.h"
#include "configpack/PackageCipher.h"
#include "system/FileHelpers.h"

namespace {

const wchar_t kPackageName[] = L"tavopack.bin";

nlohmann::json ParseDocument(std::string bytes) {
  // A leading UTF-8 byte-order mark (EF BB BF) is removed before parsing.
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  return ParseJsonText(bytes);
}

}  // namespace

bool RunConfigPackage(const std::wstring& packagePath, bool uninstall, bool registerType) {
  LogInfo(L"Start to run config file: %s, unInstall: %s, registerType: %s", packagePath.c_str(),
          uninstall ? L"true" : L"false", registerType ? L"true" : L"false");
  if (!FileExists(packagePath)) {
    LogInfo(L"The config path is not exist.");
    return false;
  }
  size_t slash = packagePath.rfind(L'\\');
  // The leaf is compared exactly, so the same name in other letter case is read as a plain JSON
  // file.
  std::wstring leaf = slash == std::wstring::npos ? packagePath : packagePath.substr(slash + 1);
  // The package is decrypted in memory: a crash while it runs leaves no plaintext beside the
  // product. Any other file is the JSON document itself.
  const bool encrypted = leaf == kPackageName;
  std::string text;
  if (encrypted) {
    std::string cipherText;
    // Decryption runs only after a successful read; either failure leaves `text` empty.
    if (ReadFileBytes(packagePath, cipherText) && DecryptPackageBytes(cipherText, text)) {
      LogInfo(L"Succeed to decrypt tavopack.bin, path: %s", packagePath.c_str());
    } else {
      text.clear();
      LogInfo(L"Failed to decrypt tavopack.bin, path: %s, jsonPath: %s.", packagePath.c_str(), L"(in memory)");
    }
  } else if (!ReadFileBytes(packagePath, text)) {
    text.clear();
  }

  nlohmann::json document = ParseDocument(std::move(text));
  if (!document.is_object()) {
    LogInfo(L"Invalid config file: %s", packagePath.c_str());
    // A plain document that is no object is removed, as a decrypted one would have been; the
    // package itself stays.
    if (!encrypted) {
      ::SetFileAttributesW(packagePath.c_str(), FILE_ATTRIBUTE_NORMAL);
      ::DeleteFileW(packagePath.c_str());
    }
    return false;
  }

  // The table is built only for a valid document; SubstituteVariables must follow, to resolve
  // values that name variables added later.
  VariableTable variables = BuildVariableTable(document, packagePath, ReadVariableEnvironment());
  SubstituteVariables(variables);

  handleBeforeOrAfterCmds(document, uninstall ? "beforeuninstall" : "beforeinstall", variables);
  handleRegistry(document, uninstall, variables);
  // On installation, file types are handled only when asked for; on uninstallation they always
  // are.
  if (registerType || uninstall) handleRegisterType(document, uninstall, variables);
  handleRegsvr32(document, uninstall, variables);
  handleFireWall(document, uninstall, variables);
  handleService(document, uninstall, variables);
  handleBeforeOrAfterCmds(document, uninstall ? "afteruninstall" : "afterinstall", variables);

  LogInfo(L"Run the config file successfully.");
  return true;
}
