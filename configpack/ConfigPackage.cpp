#include "configpack/ConfigPackage.h"

#include <windows.h>

#include <nlohmann/json.hpp>

#include "common/FileBasics.h"
#include "common/InstallLog.h"
#include "configpack/ConfigHandlers.h"
#include "configpack/ConfigVariables.h"
#include "configpack/PackageCipher.h"
#include "system/FileHelpers.h"

namespace {

const wchar_t kPackageName[] = L"tavopack.bin";

nlohmann::json ReadDocument(const std::wstring& jsonPath) {
  std::string bytes;
  if (!ReadFileBytes(jsonPath, bytes)) return nlohmann::json();
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  return nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
}

void DeleteJsonFile(const std::wstring& jsonPath) {
  ::SetFileAttributesW(jsonPath.c_str(), FILE_ATTRIBUTE_NORMAL);
  ::DeleteFileW(jsonPath.c_str());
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
  std::wstring leaf = slash == std::wstring::npos ? packagePath : packagePath.substr(slash + 1);
  std::wstring jsonPath = packagePath;
  bool decrypted = false;
  if (leaf == kPackageName) {
    std::wstring folder = slash == std::wstring::npos ? std::wstring() : packagePath.substr(0, slash + 1);
    jsonPath = folder + L"tavopack_" + RandomSuffix() + L".json";
    decrypted = true;
    if (DecryptPackageFile(packagePath, jsonPath)) {
      LogInfo(L"Succeed to decrypt tavopack.bin, path: %s", packagePath.c_str());
    } else {
      LogInfo(L"Failed to decrypt tavopack.bin, path: %s, jsonPath: %s.", packagePath.c_str(), jsonPath.c_str());
    }
  }

  nlohmann::json document = ReadDocument(jsonPath);
  if (!document.is_object()) {
    LogInfo(L"Invalid config file: %s", packagePath.c_str());
    DeleteJsonFile(jsonPath);
    return false;
  }

  VariableTable variables = BuildVariableTable(document, packagePath, ReadVariableEnvironment());
  SubstituteVariables(variables);

  handleBeforeOrAfterCmds(document, uninstall ? "beforeuninstall" : "beforeinstall", variables);
  handleRegistry(document, uninstall, variables);
  if (registerType || uninstall) handleRegisterType(document, uninstall, variables);
  handleRegsvr32(document, uninstall, variables);
  handleFireWall(document, uninstall, variables);
  handleService(document, uninstall, variables);
  handleBeforeOrAfterCmds(document, uninstall ? "afteruninstall" : "afterinstall", variables);

  if (decrypted) DeleteJsonFile(jsonPath);
  LogInfo(L"Run the config file successfully.");
  return true;
}
