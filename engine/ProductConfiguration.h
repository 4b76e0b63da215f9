// A product's own configuration below its folder: the scripts ("tavopack.bat") and packages
// ("tavopack.bin") that set it up when it was installed and take it down again before its files
// go. Used when a previous copy is replaced and when a product is uninstalled.
#pragma once
#include <functional>
#include <string>
#include <vector>

struct ProductConfiguration {
  std::vector<std::wstring> scripts;
  std::vector<std::wstring> packages;
};

// The scripts and packages below `folder` (six levels deep; `folder` may also be one file).
ProductConfiguration FindProductConfiguration(const std::wstring& folder);

// Runs every script with " uninstall" (each waited for), then every package in uninstall form
// with file-type registration off. `beforeScript` runs before each script and `pauseAfterScriptMs`
// is waited after it. Results are not checked: the files go afterwards regardless.
void RunUninstallConfiguration(const ProductConfiguration& configuration,
                               const std::function<void(const std::wstring& script)>& beforeScript,
                               const std::function<void(const std::wstring& package)>& beforePackage,
                               unsigned pauseAfterScriptMs);
