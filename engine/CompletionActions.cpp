/*
 * Carries out the end of a run: keeps the hub's settings file pointing at the install folder,
 * picks the page to open after a finished or cancelled run, and starts the installed application.
 * The settings update reads, parses, edits and rewrites the file, stopping quietly at each step;
 * only a failed final write is logged.
 */
#include "engine/CompletionActions.h"

#include <windows.h>
#include <shlobj.h>

#include <nlohmann/json.hpp>

#include "common/FileBasics.h"
#include "common/InstallLog.h"
#include "common/JsonText.h"
#include "common/TextConvert.h"
#include "common/UniqueHandle.h"
#include "engine/ApplicationLaunch.h"
#include "system/FileHelpers.h"
#include "system/ShellFolder.h"

const wchar_t kMakerSite[] = L"https://www.tavo.example";

namespace {

const wchar_t kHubSettingsFile[] = L"\\Tavo\\Tavo Hub\\Settings.json";

bool WriteWholeFile(const std::wstring& path, const std::string& bytes) {
  // Opened without sharing and with CREATE_ALWAYS, so the file is truncated and written afresh.
  UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file && WriteAll(file.get(), bytes.data(), bytes.size());
}

}  // namespace

void KeepHubSettingsInStep(const std::wstring& installFolder) {
  const std::wstring path = ShellFolderPath(CSIDL_COMMON_APPDATA) + kHubSettingsFile;
  std::string bytes;
  // A missing or unreadable settings file is left alone and nothing is logged.
  if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES || !ReadFileBytes(path, bytes)) return;
  nlohmann::json document = ParseJsonText(bytes);
  if (document.is_discarded() || !document.is_object()) return;
  auto member = document.find("installPath");
  // Only an existing string member is replaced; the file never gains an installPath, and other
  // members are kept.
  if (member == document.end() || !member->is_string()) return;
  *member = WideToUtf8(installFolder);
  if (!WriteWholeFile(path, JsonTextOf(document))) LogError(L"Cannot write the hub's settings file %s.", path.c_str());
}

std::wstring CompletionPage(bool uninstalling, const std::wstring& uninstallTarget, const ManifestHeader& header) {
  if (uninstalling) {
    // A case-sensitive substring test, so a target such as "C:\\X\\Themes\\Y" matches.
    for (const wchar_t* name : {L"Tavo Content", L"Themes", L"Tavo Common"})
      if (uninstallTarget.find(name) != std::wstring::npos) return std::wstring(kMakerSite) + L"/link.php?to=153998413";
    return {};
  }
  return header.installSuccessUrl.empty() ? std::wstring(kMakerSite) + L"/link.php?to=153998094"
                                          : header.installSuccessUrl;
}

std::wstring CancelledRunPage() { return std::wstring(kMakerSite) + L"/link.php?to=153998414"; }

void LaunchAfterInstallation(const ManifestHeader& header, const std::wstring& installFolder) {
  LaunchInstalledApplication(header.launchId, header.launchFile, installFolder);
}
