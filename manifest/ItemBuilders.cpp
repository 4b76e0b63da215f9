/*
 * Turns one manifest item, a map of keys to values, into the download and install steps for a
 * prerequisite, a setup program or a zip archive, and provides the item lookups and checks the
 * parser uses. Each builder first lets ChooseFileSource decide where the file will be. A download
 * step comes first only when the file must be fetched, and the install step's FilePath and
 * downloaded flag follow that same choice. The setup and archive builders then drop each step that
 * the user deselected or that /excludeapp names, so their lists can be empty. Prerequisite steps
 * are always kept.
 */
#include "manifest/ItemBuilders.h"

#include <windows.h>

#include <string_view>

#include "common/InstallLog.h"
#include "common/PathUtil.h"
#include "common/TextConvert.h"
#include "manifest/ManifestText.h"
#include "manifest/ProductSelection.h"
#include "system/FileDigest.h"
#include "system/FileHelpers.h"

const wchar_t kRepairArguments[] = L"/q /repair /norestart";

const std::vector<std::wstring> kRuntimeRequiredKeys = {L"filename", L"url", L"parameter", L"displayname",
                                                        L"minversion"};
// These names line up with kRuntimeRequiredKeys entry for entry. Their trailing blanks keep the
// names apart in the missing-keys line, because CheckRequiredKeys adds only one blank per key.
const std::vector<std::wstring> kRuntimeMissingNames = {L"filename ", L"url ", L"parameter ", L"displayname ",
                                                        L"minversion"};
const std::vector<std::wstring> kApplicationRequiredKeys = {L"filename", L"url", L"uninstallid", L"displayname",
                                                            L"mainfile"};
const std::vector<std::wstring> kApplicationMissingNames = {L"filename ", L"url ", L"uninstallid ", L"displayname ",
                                                            L"mainfile"};

namespace {

// Where the install step finds the file, and whether a download step has to fetch it there.
// A copy shipped in the local folder beside the installer wins over any download; a "url" that
// names an existing file is installed from where it is.
struct FileSource {
  std::wstring path;
  bool download = false;
};

// A url starting with http, or one that names no existing file, is fetched unless the local folder
// already holds a file of that name. The download lands in the working folder under the item's
// filename. Otherwise the url is itself an existing local path and is installed in place with no
// download. For example, an existing C:\pkg\a.msi gives that path and download false.
FileSource ChooseFileSource(const ManifestItem& item, const StepBuildContext& context) {
  std::wstring url = ItemValue(item, L"url");
  std::wstring fileName = ItemValue(item, L"filename");
  if (StartsWithNoCase(url, L"http") || !FileExists(url)) {
    if (!context.localFolder.empty()) {
      std::wstring local = PathJoin(context.localFolder, fileName);
      if (FileExists(local)) return {local, false};
    }
    return {PathJoin(context.workingFolder, fileName), true};
  }
  return {url, false};
}

// Components may be larger than 2 GiB: the size is read as a 64-bit value; a negative size is
// as good as none.
int64_t ItemSize(const ManifestItem& item) {
  long long size = 0;
  if (!ParseDecimalInt64(ItemValue(item, L"size"), size) || size < 0) size = 0;
  return size;
}

bool Deselected(const StepBuildContext& context, const std::wstring& displayName, bool isMainItem) {
  // Without a selection object, nothing counts as deselected.
  return context.selection && context.selection->isDeselected(displayName, isMainItem);
}

// Download and setup steps are kept unless the user deselected the product or /excludeapp
// names it.
bool Wanted(const StepBuildContext& context, const std::wstring& displayName, bool isMainItem,
            const std::wstring& fileName) {
  return !Deselected(context, displayName, isMainItem) && !IsExcludedFile(context.excluded, fileName);
}

InstallStep ApplicationDownloadStep(const ManifestItem& item) {
  InstallStep step;
  step.type = StepType::DownloadFile;
  step.id = ItemValue(item, L"id");
  DownloadData& d = step.download_data;
  d.UpdateType = L"setup";
  d.URL = ItemValue(item, L"url");
  d.ByteSize = ItemSize(item);
  d.Name = ItemValue(item, L"filename");
  d.DisplayName = ItemValue(item, L"displayname");
  d.md5 = ItemValue(item, L"md5");
  d.sha256 = ItemSha256(item);
  return step;
}

// "name,relative target" or just "name" (the target is then the item's main file).
void AddShortcutEntry(const std::wstring& value, const std::wstring& mainFile, InstallData& data) {
  // Only the first comma splits, so the target may itself contain commas, and neither part is
  // trimmed. For App,bin\app.exe the link App points to bin\app.exe.
  size_t comma = value.find(L',');
  std::wstring name = comma == std::wstring::npos ? value : value.substr(0, comma);
  std::wstring target = comma == std::wstring::npos ? mainFile : value.substr(comma + 1);
  // A link needs a name; a repeated name keeps the last target.
  if (!name.empty()) data.shortcuts[name] = target;
}

void ReadShortcuts(const ManifestItem& item, InstallData& data) {
  std::wstring mainFile = ItemValue(item, L"mainfile");
  const std::wstring base = L"shortcutnameandpath";
  // With no shortcut keys at all, one link is made to the main file, named by the display name or,
  // failing that, the uninstall id. Both must already be set on data, which is why ArchiveSteps
  // calls this only after filling them.
  if (!ItemHas(item, base)) {
    std::wstring name = data.DisplayName.empty() ? data.uninstallId : data.DisplayName;
    if (!name.empty()) data.shortcuts[name] = mainFile;
    return;
  }
  AddShortcutEntry(ItemValue(item, base), mainFile, data);
  // Numbered keys start at 1 and stop at the first missing number, so shortcutnameandpath3 is
  // ignored when shortcutnameandpath2 is absent.
  for (int index = 1;; ++index) {
    std::wstring key = base + std::to_wstring(index);
    if (!ItemHas(item, key)) break;
    AddShortcutEntry(ItemValue(item, key), mainFile, data);
  }
}

void ReadUrlShortcuts(const ManifestItem& item, InstallData& data) {
  const std::wstring base = L"urlshortcutnameandpath";
  if (!ItemHas(item, base)) return;
  // This is set as soon as the base key exists, even if every value turns out empty and
  // urlShortcuts stays empty.
  data.hasUrlShortcuts = true;
  // Index 0 reads the unnumbered key; the numbered keys then follow from 1 and stop at the first
  // gap, as in ReadShortcuts.
  for (int index = 0;; ++index) {
    std::wstring key = index == 0 ? base : base + std::to_wstring(index);
    if (!ItemHas(item, key)) break;
    std::wstring value = ItemValue(item, key);
    if (!value.empty()) data.urlShortcuts.push_back(value);
  }
}

// "yes,no,yes": one switch per shortcut, in shortcut-name order.
std::vector<std::wstring> ShortcutSwitches(const std::wstring& value) {
  std::vector<std::wstring> switches;
  // A value without any comma, even a plain yes, gives no switches, though ArchiveSteps still
  // finds yes in it for wantShortcuts. For "yes, no ,yes" the result is yes, no, yes: only spaces
  // are trimmed, and blank pieces are dropped.
  if (value.find(L',') == std::wstring::npos) return switches;
  for (const std::wstring& piece : SplitText(value, L',')) {
    size_t first = piece.find_first_not_of(L' ');
    if (first == std::wstring::npos) continue;
    size_t last = piece.find_last_not_of(L' ');
    switches.push_back(piece.substr(first, last - first + 1));
  }
  return switches;
}

// "arch" and "is64BitOnly" against this machine.
bool SkippedForPlatform(const ManifestItem& item, const StepBuildContext& context) {
  // The comparisons are exact and case-sensitive. A 64-bit machine skips only x86 items, and a
  // 32-bit one skips x64 items and those flagged is64BitOnly. Any other arch value, or none,
  // installs on both.
  std::wstring arch = ItemValue(item, L"arch");
  if (context.is64BitWindows) return arch == L"x86";
  return ItemFlag(item, L"is64BitOnly") || arch == L"x64";
}

bool SkippedForOs(const ManifestItem& item, const StepBuildContext& context) {
  try {
    // Read in place, without copies: past the key's first construction nothing here allocates
    // until a match is logged.
    static const std::wstring kKey = L"unsupportedos";
    auto it = item.find(kKey);
    // A missing or empty list never skips the item.
    if (it == item.end() || it->second.empty()) return false;
    std::wstring_view rest = it->second;
    for (;;) {
      const size_t comma = rest.find(L',');
      // Each comma-separated entry must equal windowsVersion exactly, blanks included. For 7,8.1
      // on 8.1: 7 fails, the text up to and including the comma is removed, and the last piece,
      // taken whole because comma is npos, matches.
      if (rest.substr(0, comma) == context.windowsVersion) {
        LogInfo(L"cur OS: %s, unsupported OS: %s", context.windowsVersion.c_str(), it->second.c_str());
        return true;
      }
      if (comma == std::wstring_view::npos) return false;
      rest.remove_prefix(comma + 1);
    }
  } catch (...) {
    // Only running out of memory can get here; the item is then treated as supported.
    LogError(L"Exception when handling unsupportedos");
    return false;
  }
}

}  // namespace

std::wstring ItemValue(const ManifestItem& item, const std::wstring& key) {
  auto it = item.find(key);
  // A key that is present with an empty value looks the same here as a missing one; ItemHas tells
  // the two apart.
  return it == item.end() ? std::wstring() : it->second;
}

bool ItemHas(const ManifestItem& item, const std::wstring& key) { return item.find(key) != item.end(); }

bool ItemFlag(const ManifestItem& item, const std::wstring& key) { return ItemValue(item, key) == L"yes"; }

ItemKind ItemKindOf(const std::wstring& fileName) {
  // Only the last three letters decide, with no dot required. Any other ending, including an empty
  // name, gives ItemKind::None.
  if (EndsWithNoCase(fileName, L"msi") || EndsWithNoCase(fileName, L"exe")) return ItemKind::Setup;
  if (EndsWithNoCase(fileName, L"zip")) return ItemKind::Archive;
  return ItemKind::None;
}

bool CheckRequiredKeys(const ManifestItem& item, const std::vector<std::wstring>& keys,
                       const std::vector<std::wstring>& names, std::wstring& missingLine) {
  bool complete = true;
  missingLine = L"essencial elements missing-";
  // The loop never stops early, so the line names every missing key, not just the first. names
  // must have at least as many entries as keys.
  for (size_t i = 0; i < keys.size(); ++i) {
    bool present = ItemHas(item, keys[i]);
    complete = complete && present;
    missingLine += L" ";
    if (!present) missingLine += names[i];
  }
  return complete;
}

bool CheckItemFileName(const ManifestItem& item) {
  std::wstring name = ItemValue(item, L"filename");
  bool plain = IsPlainName(name);
  if (!plain) LogError(L"parse ini item filename error, not a plain file name: %s", name.c_str());
  return plain;
}

bool CheckItemSha256(const ManifestItem& item) {
  // An absent key is accepted; only a value that is present but malformed fails.
  if (!ItemHas(item, L"sha256")) return true;
  std::wstring value = ItemValue(item, L"sha256");
  if (IsSha256Text(value)) return true;
  LogError(L"parse ini item sha256 error, not 64 hexadecimal characters: %s (item %s)", value.substr(0, 100).c_str(),
           ItemValue(item, L"filename").c_str());
  return false;
}

// Lower-cased to match the lower-case form that DownloadData::sha256 and InstallData::sha256 hold.
std::wstring ItemSha256(const ManifestItem& item) { return ToLowerWide(ItemValue(item, L"sha256")); }

StepList PrerequisiteSteps(const ManifestItem& item, const std::wstring& repairArguments, bool alreadyPresent,
                           const StepBuildContext& context) {
  StepList steps;
  FileSource source = ChooseFileSource(item, context);
  bool systemComponent = ItemFlag(item, L"systemcomponents");
  bool tavoComponent = ItemFlag(item, L"tavocomponents");
  std::wstring displayName = ItemValue(item, L"displayname");
  std::wstring md5 = ItemValue(item, L"md5");

  // There is no Wanted filter here, so a prerequisite is kept whatever the selection or exclusions
  // say. Its download step leaves UpdateType empty, which marks it as a prerequisite.
  if (source.download) {
    InstallStep download;
    download.type = StepType::DownloadPrerequisite;
    download.id = ItemValue(item, L"id");
    DownloadData& d = download.download_data;
    d.URL = ItemValue(item, L"url");
    d.Name = ItemValue(item, L"filename");
    d.DisplayName = displayName;
    d.systemComponent = systemComponent;
    d.tavoComponent = tavoComponent;
    d.md5 = md5;
    d.sha256 = ItemSha256(item);
    LogDebug(L"Download GetPreRequestActon file:%s MD5:%s \r\n", displayName.c_str(), md5.c_str());
    d.ByteSize = ItemSize(item);
    LogDebug(L"Download GetPreRequestActon file:%s size:%lld \r\n", displayName.c_str(), static_cast<long long>(d.ByteSize));
    steps.push_back(std::move(download));
  }

  InstallStep install;
  install.type = StepType::InstallPrerequisite;
  // The install step falls back to uninstallid when the item has no id key. The download step
  // above keeps id as it is, possibly empty.
  install.id = ItemHas(item, L"id") ? ItemValue(item, L"id") : ItemValue(item, L"uninstallid");
  InstallData& i = install.install_data;
  i.InstallType = kInstallPrerequisiteSetup;
  i.Name = ItemValue(item, L"filename");
  i.FilePath = source.path;
  i.DisplayName = displayName;
  i.controlPanelName = ItemValue(item, L"controlpanelname");
  i.CommandLineParameter = ItemValue(item, L"parameter");
  // Both mean "installed, restart needed" for the runtime setups.
  i.exitCodeMap = {{3010, 1}, {1641, 1}};
  // A fixed 1000 ms is used, where 0 would mean the platform's minimum timer period.
  i.progressPeriodMs = 1000;
  i.downloaded = source.download;
  i.md5 = md5;
  i.sha256 = ItemSha256(item);
  LogDebug(L"Download GetPreRequestActon install_data md5:%s \r\n", md5.c_str());
  i.isPrerequisite = ItemFlag(item, L"isPrerequisite");
  i.repairParameter = repairArguments;
  i.systemComponent = systemComponent;
  i.tavoComponent = tavoComponent;
  // alreadyPresent only marks the step. The step still counts toward the progress total, because
  // its type is InstallPrerequisite.
  install.alreadyPresent = alreadyPresent;
  steps.push_back(std::move(install));
  return steps;
}

StepList SetupSteps(const ManifestItem& item, const StepBuildContext& context) {
  StepList steps;
  FileSource source = ChooseFileSource(item, context);
  std::wstring fileName = ItemValue(item, L"filename");
  std::wstring displayName = ItemValue(item, L"displayname");
  std::wstring md5 = ItemValue(item, L"md5");

  if (source.download) {
    InstallStep download = ApplicationDownloadStep(item);
    if (!md5.empty()) {
      LogDebug(L"GetMSIAction download_data fileName:%s md5:%s \r\n", fileName.c_str(), md5.c_str());
    } else {
      LogDebug(L"GetMSIAction download_data fileName:%s no md5 \r\n", fileName.c_str());
    }
    if (Wanted(context, displayName, false, fileName)) steps.push_back(std::move(download));
  }

  InstallStep install;
  install.type = StepType::InstallItem;
  install.id = ItemValue(item, L"id");
  InstallData& i = install.install_data;
  i.UpdateType = L"setup";
  i.InstallType = kInstallSetupProgram;
  i.Name = fileName;
  i.FilePath = source.path;
  i.DisplayName = displayName;
  i.controlPanelName = ItemValue(item, L"controlpanelname");
  i.md5 = md5;
  i.sha256 = ItemSha256(item);
  i.Upgrade_code = ItemValue(item, L"upgradecode");
  i.InstallFolder = WithBackslashes(ItemValue(item, L"installfolder"));
  i.checkVersionFile = ItemValue(item, L"mainfile");
  // The manifest's own parameter is appended after the log switch. For setupLogPath C:\t\s.log and
  // parameter /quiet, the text becomes /log "C:\t\s.log" /quiet with a leading blank.
  i.CommandLineParameter = L" /log \"" + context.setupLogPath + L"\" ";
  if (ItemHas(item, L"parameter")) i.CommandLineParameter += ItemValue(item, L"parameter");
  i.downloaded = source.download;
  // This uses the same Wanted test as the download step, so both steps of the item are kept or
  // dropped together.
  if (Wanted(context, displayName, false, fileName)) steps.push_back(std::move(install));
  return steps;
}

StepList ArchiveSteps(const ManifestItem& item, const StepBuildContext& context) {
  StepList steps;
  // everyItem turns off the platform and OS filters. A skipped archive yields no steps, download
  // included.
  if (!context.everyItem && (SkippedForPlatform(item, context) || SkippedForOs(item, context))) return steps;

  std::wstring url = ItemValue(item, L"url");
  LogDebug(L"Pending unzip action file path :%s ", url.c_str());
  FileSource source = ChooseFileSource(item, context);
  std::wstring fileName = ItemValue(item, L"filename");
  std::wstring displayName = ItemValue(item, L"displayname");
  std::wstring md5 = ItemValue(item, L"md5");
  bool systemComponent = ItemFlag(item, L"systemcomponents");
  bool tavoComponent = ItemFlag(item, L"tavocomponents");

  if (source.download) {
    InstallStep download = ApplicationDownloadStep(item);
    download.download_data.systemComponent = systemComponent;
    download.download_data.tavoComponent = tavoComponent;
    LogDebug(L"GetUnzipAction download_data fileName:%s md5:%s \r\n", fileName.c_str(), md5.c_str());
    // Unlike the install step below, the download step is tested as if it were not a main item.
    if (Wanted(context, displayName, false, fileName)) {
      steps.push_back(std::move(download));
      LogDebug(L"Add download action :%s ", source.path.c_str());
    }
  }

  InstallStep install;
  install.type = StepType::InstallItem;
  install.id = ItemValue(item, L"id");
  InstallData& i = install.install_data;
  i.UpdateType = L"setup";
  i.InstallType = kInstallArchive;
  i.progressPeriodMs = 160;
  i.Name = fileName;
  i.md5 = md5;
  i.sha256 = ItemSha256(item);
  i.FilePath = source.path;
  i.DisplayName = displayName;
  i.controlPanelName = ItemValue(item, L"controlpanelname");
  i.uninstallId = ItemValue(item, L"uninstallid");
  i.InstallFolder = WithBackslashes(ItemValue(item, L"installfolder"));
  i.checkVersion = ItemFlag(item, L"checkversion");
  // An item is the main one unless it says subaction=yes. This value also goes into the Wanted
  // test for the install step.
  i.isMainItem = !ItemFlag(item, L"subaction");
  i.isPrerequisite = ItemFlag(item, L"isPrerequisite");
  i.checkVersionFile = ItemValue(item, L"mainfile");
  i.version = ItemValue(item, L"version");
  i.preexecfile = ItemValue(item, L"preexecfile");
  i.createUninstallEntry = !ItemFlag(item, L"notuninstall");
  std::wstring shortcut = ItemValue(item, L"shortcut");
  // yes anywhere in the value is enough, so no,yes also asks for shortcuts.
  i.wantShortcuts = shortcut.find(L"yes") != std::wstring::npos;
  i.shortcutSwitches = ShortcutSwitches(shortcut);
  i.systemComponent = systemComponent;
  i.tavoComponent = tavoComponent;
  i.noShortcut = ItemFlag(item, L"noshortcut");
  i.wantStartMenu = ItemFlag(item, L"startmenu");
  // The start-menu folder and ids are read only when startmenu=yes; otherwise they stay empty.
  if (i.wantStartMenu) {
    i.startMenuFolder = ItemValue(item, L"startmenufolder");
    i.appUserModelId = ItemValue(item, L"appusermid");
    i.activatorId = ItemValue(item, L"activatorid");
  }
  i.isVL = ItemFlag(item, L"vl");
  // noshortcut=yes suppresses the link list entirely, even when shortcut or startmenu is set. URL
  // shortcuts are read either way.
  if (!i.noShortcut && (i.wantShortcuts || i.wantStartMenu)) ReadShortcuts(item, i);
  ReadUrlShortcuts(item, i);
  i.downloaded = source.download;
  if (Wanted(context, displayName, i.isMainItem, fileName)) steps.push_back(std::move(install));
  return steps;
}
