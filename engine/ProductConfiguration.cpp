/*
 * Finds a product's configuration scripts and packages below a folder and runs them in uninstall
 * form. All scripts run first, each with its optional callback and pause, then all packages, so
 * callers can log or report each file before it runs.
 */
#include "engine/ProductConfiguration.h"

#include <windows.h>

#include "configpack/ConfigPackage.h"
#include "system/FileHelpers.h"

namespace {
constexpr int kFindDepth = 6;
}

ProductConfiguration FindProductConfiguration(const std::wstring& folder) {
  ProductConfiguration found;
  FindFiles(folder, L"tavopack.bat", kFindDepth, true, found.scripts);
  FindFiles(folder, L"tavopack.bin", kFindDepth, true, found.packages);
  return found;
}

void RunUninstallConfiguration(const ProductConfiguration& configuration,
                               const std::function<void(const std::wstring& script)>& beforeScript,
                               const std::function<void(const std::wstring& package)>& beforePackage,
                               unsigned pauseAfterScriptMs) {
  for (const std::wstring& script : configuration.scripts) {
    if (beforeScript) beforeScript(script);
    RunScript(script, L" uninstall");
    // A pause of 0 makes no Sleep call, so the next script starts at once.
    if (pauseAfterScriptMs) ::Sleep(pauseAfterScriptMs);
  }
  for (const std::wstring& package : configuration.packages) {
    if (beforePackage) beforePackage(package);
    RunConfigPackage(package, true, false);
  }
}
