/*
 * Reads the manifest's section names, applies the "setup" section to the header and install
 * folder, then builds steps in three passes over the sections: VC runtime sections, then .NET
 * sections, then action sections. Each section is checked for its required keys, file name and
 * SHA-256 before any step is built from it. Any failed check returns the single-step error list at
 * once, and steps already built are dropped. Components that get no steps (for actions, no counted
 * install step) go to header.leftOut. Steps whose uninstall id is used by more than one action, or
 * equals one fixed id, are then flagged as sharing an uninstall entry, and a Finish step ends the
 * list.
 */
#include "manifest/ManifestParser.h"

#include <windows.h>
#include <shlwapi.h>

#include <algorithm>
#include <set>

#include "common/InstallLog.h"
#include "common/PathUtil.h"
#include "manifest/IniSections.h"
#include "manifest/ItemBuilders.h"
#include "manifest/ManifestText.h"
#include "manifest/SystemChecks.h"

namespace {

// Passed together with kDotNetNames to CheckRequiredKeys, index for index, so the two lists must
// keep the same length and order.
const std::vector<std::wstring> kDotNetKeys = {L"filename",    L"url",        L"parameter",
                                               L"displayname", L"minversion", L"checkreg"};
const std::vector<std::wstring> kDotNetNames = {L"filename ",    L"url ",      L"parameter ",
                                                L"displayname ", L"minversion", L"checkreg"};

// The run's install folder with the manifest's sub-folder appended as the platform appends
// path components.
void AppendInstallFolder(const std::wstring& subFolder, std::wstring& installFolder) {
  std::wstring combined = PathJoin(installFolder, subFolder);
  if (combined.empty()) {
    // Too long for a path: keep the folder the user chose rather than a cut one.
    LogError(L"Cannot append installfolder %s to %s", subFolder.c_str(), installFolder.c_str());
    return;
  }
  // Slashes from the manifest value become backslashes, e.g. "C:\Apps" joined with "Vendor/App"
  // ends as "C:\Apps\Vendor\App".
  installFolder = WithBackslashes(combined);
}

// Only keys present in the section overwrite the header; absent keys keep its earlier values.
// header.installFolder keeps the raw sub-folder, while installFolder receives the joined path.
void ApplySetupSection(const ManifestItem& setup, ManifestHeader& header, std::wstring& installFolder) {
  if (ItemHas(setup, L"productionname")) {
    header.productName = ItemValue(setup, L"productionname");
    LogInfo(L"**************Install Product Name :%s *************", header.productName.c_str());
  }
  if (ItemHas(setup, L"installfolder")) {
    header.installFolder = ItemValue(setup, L"installfolder");
    AppendInstallFolder(header.installFolder, installFolder);
  }
  if (ItemHas(setup, L"launchfile")) header.launchFile = ItemValue(setup, L"launchfile");
  // Goes through ApplyLaunchId, so a value that does not parse sets launchId to -1 rather than
  // leaving it unchanged.
  if (ItemHas(setup, L"launchid")) ApplyLaunchId(ItemValue(setup, L"launchid"), header);
  if (ItemHas(setup, L"launchname")) header.launchName = ItemValue(setup, L"launchname");
  if (ItemHas(setup, L"installsuccessfullyurl")) header.installSuccessUrl = ItemValue(setup, L"installsuccessfullyurl");
}

// Moves each step across, so `more` is left holding moved-from elements.
void Append(StepList& list, StepList&& more) {
  for (InstallStep& step : more) list.push_back(std::move(step));
}

// A runtime is stale by registry or by file when that check is asked for and fails; exactly one
// stale check means a damaged installation, which the setup repairs.
bool RuntimeSteps(const ManifestItem& section, bool is32Bit, const StepBuildContext& context, StepList& steps) {
  // Trace: checkreg fails and checkfile passes, so registryStale is true and fileStale false, and
  // the repair arguments are used. If both fail, repair is empty and a plain install is built. A
  // false return means the caller records the runtime as current.
  bool registryStale = ItemHas(section, L"checkreg") &&
                       !RuntimeRegistryCurrent(ItemValue(section, L"checkreg"), ItemValue(section, L"minversion"), is32Bit);
  bool fileStale = ItemHas(section, L"checkfile") &&
                   !RuntimeFileCurrent(is32Bit, ItemValue(section, L"checkfile"), ItemValue(section, L"minversion"));
  // A layout carries every runtime that some machine may lack.
  const bool checked = ItemHas(section, L"checkreg") || ItemHas(section, L"checkfile");
  // A section with neither check key is never stale, so it gets no steps, not even in a layout.
  if (!registryStale && !fileStale && !(context.everyItem && checked)) return false;
  std::wstring repair = (registryStale != fileStale) ? kRepairArguments : L"";
  Append(steps, PrerequisiteSteps(section, repair, false, context));
  return true;
}

// The id falls back to "uninstallid" when there is no "id" key. `current` is true for
// prerequisites already present and false for actions that produced no install step.
LeftOutComponent LeftOut(const ManifestItem& item, bool current) {
  LeftOutComponent left;
  left.id = ItemHas(item, L"id") ? ItemValue(item, L"id") : ItemValue(item, L"uninstallid");
  left.displayName = ItemValue(item, L"displayname");
  left.fileName = ItemValue(item, L"filename");
  left.current = current;
  return left;
}

// IsCountedInstallStep decides which steps count, so a list of download steps alone counts as no
// install.
bool HasInstallStep(const StepList& steps) {
  return std::any_of(steps.begin(), steps.end(), [](const InstallStep& step) { return IsCountedInstallStep(step.type); });
}

}  // namespace

StepList ManifestErrorList() {
  InstallStep step;
  step.type = StepType::ManifestError;
  return StepList{step};
}

// ParseDecimalInt skips leading white space and ignores trailing text, so "12abc" gives 12 and
// "abc" gives -1.
void ApplyLaunchId(const std::wstring& text, ManifestHeader& header) {
  int id = 0;
  if (ParseDecimalInt(text, id)) {
    header.launchId = id;
    LogDebug(L"Start Applicatoin Id: %d", id);
  } else {
    header.launchId = -1;
    LogError(L"Cannot parse lauchid: %s", text.c_str());
  }
}

StepList ParseManifest(const std::wstring& manifestPath, const StepBuildContext& context, ManifestHeader& header,
                       std::wstring& installFolder) {
  // Cleared first, so parsing again does not add to the list from an earlier parse.
  header.leftOut.clear();
  if (!ManifestSizeAcceptable(manifestPath)) return ManifestErrorList();
  std::vector<IniSectionName> sections = ReadIniSectionNames(manifestPath);
  auto setup = std::find_if(sections.begin(), sections.end(),
                            [](const IniSectionName& section) { return section.name == L"setup"; });
  // Needs "setup" plus at least one other section; a manifest with only "setup" is an error.
  if (sections.size() < 2 || setup == sections.end()) {
    LogError(L"essencial elements setup missing");
    return ManifestErrorList();
  }
  // Applied before any item is checked, so header and installFolder are already changed even when
  // an item later fails.
  ApplySetupSection(ReadIniSection(manifestPath, setup->raw), header, installFolder);

  StepList steps;
  // Shared by all three passes; CheckRequiredKeys fills it only when a key is missing, and it is
  // logged before returning.
  std::wstring missingLine;
  for (const IniSectionName& section : sections) {
    // A case-sensitive substring test, so "vcredist64" sections also match here and are then told
    // apart by the next line.
    if (!Contains(section.name, L"vcredist")) continue;
    bool for64Bit = Contains(section.name, L"vcredist64");
    // A skipped 64-bit runtime is not recorded in leftOut.
    if (for64Bit && !context.is64BitWindows && !context.everyItem) continue;
    ManifestItem item = ReadIniSection(manifestPath, section.raw);
    if (!CheckRequiredKeys(item, kRuntimeRequiredKeys, kRuntimeMissingNames, missingLine)) {
      LogError(L"parse ini item vcredist error");
      LogError(L"%s", missingLine.c_str());
      return ManifestErrorList();
    }
    if (!CheckItemFileName(item) || !CheckItemSha256(item)) return ManifestErrorList();
    // `is32Bit` is passed as !for64Bit, which picks the 32-bit system folder on 64-bit Windows.
    if (!RuntimeSteps(item, !for64Bit, context, steps)) header.leftOut.push_back(LeftOut(item, true));
  }

  for (const IniSectionName& section : sections) {
    if (!Contains(section.name, L"dotnet")) continue;
    ManifestItem item = ReadIniSection(manifestPath, section.raw);
    if (!CheckRequiredKeys(item, kDotNetKeys, kDotNetNames, missingLine)) {
      LogError(L"parse ini item dotnet error");
      LogError(L"%s", missingLine.c_str());
      return ManifestErrorList();
    }
    if (!CheckItemFileName(item) || !CheckItemSha256(item)) return ManifestErrorList();
    // A layout skips the check and builds every .NET section.
    if (!context.everyItem && DotNetCurrent(ItemValue(item, L"checkreg"), ItemValue(item, L"minversion"))) {
      header.leftOut.push_back(LeftOut(item, true));
      continue;
    }
    Append(steps, PrerequisiteSteps(item, L"", false, context));
  }

  std::set<std::wstring> seenIds;
  std::set<std::wstring> sharedIds;
  for (const IniSectionName& section : sections) {
    if (!Contains(section.name, L"action")) continue;
    ManifestItem item = ReadIniSection(manifestPath, section.raw);
    if (!CheckRequiredKeys(item, kApplicationRequiredKeys, kApplicationMissingNames, missingLine)) {
      LogError(L"parse ini item :%s error", section.name.c_str());
      LogError(L"%s", missingLine.c_str());
      return ManifestErrorList();
    }
    if (!CheckItemFileName(item) || !CheckItemSha256(item)) return ManifestErrorList();
    StepList built;
    // ItemKind::None builds nothing: the item is recorded as left out and then skipped by the
    // empty check.
    switch (ItemKindOf(ItemValue(item, L"filename"))) {
      case ItemKind::Setup: built = SetupSteps(item, context); break;
      case ItemKind::Archive: built = ArchiveSteps(item, context); break;
      case ItemKind::None: break;
    }
    // Checked before the empty test, so an item with download steps but no counted install step is
    // both appended and recorded as left out.
    if (!HasInstallStep(built)) header.leftOut.push_back(LeftOut(item, false));
    if (built.empty()) continue;
    Append(steps, std::move(built));
    std::wstring uninstallId = ItemValue(item, L"uninstallid");
    // An empty id names no entry, so it cannot be shared.
    if (!uninstallId.empty() && !seenIds.insert(uninstallId).second) sharedIds.insert(uninstallId);
  }

  // Applies to every step in the list, prerequisites included. An empty id never matches, because
  // sharedIds never holds it.
  for (InstallStep& step : steps) {
    const std::wstring& id = step.install_data.uninstallId;
    if (sharedIds.count(id) || id == L"Tavo Common VL") step.install_data.sharedUninstallEntry = true;
  }

  // Finish is always the last step of a list that parsed.
  InstallStep finish;
  finish.type = StepType::Finish;
  steps.push_back(std::move(finish));
  return steps;
}
