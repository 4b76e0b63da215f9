/*
 * Creates an unpacked product's desktop, Start-menu and internet shortcuts from its manifest
 * record. Each program link's relative target must stay below the install folder; it is then
 * looked for under the archive's top folders in order, and the first existing file gives both the
 * link target and its working folder. Internet entries are comma lists of name, address and an
 * optional icon, and the icon is resolved the same way when it names a path below.
 */
#include "engine/RecordShortcuts.h"

#include "common/FileBasics.h"
#include "common/InstallLog.h"
#include "common/PathUtil.h"
#include "system/Shortcuts.h"

namespace {

std::wstring Trimmed(const std::wstring& text) {
  size_t first = text.find_first_not_of(L" \t");
  if (first == std::wstring::npos) return {};
  size_t last = text.find_last_not_of(L" \t");
  return text.substr(first, last - first + 1);
}

// "a, b,,c" -> {"a", "b", "c"}
std::vector<std::wstring> SplitList(const std::wstring& text) {
  std::vector<std::wstring> pieces;
  size_t start = 0;
  // The <= runs one more round after a trailing comma, and that empty piece is dropped; e.g. "a,,"
  // gives the pieces "a", "" and "" and keeps only "a".
  while (start <= text.size()) {
    size_t comma = text.find(L',', start);
    if (comma == std::wstring::npos) comma = text.size();
    std::wstring piece = Trimmed(text.substr(start, comma - start));
    if (!piece.empty()) pieces.push_back(piece);
    start = comma + 1;
  }
  return pieces;
}

// The folder below the install folder that a top-level entry names; empty when the entry
// would lead elsewhere.
std::wstring TopFolderPath(const std::wstring& installFolder, const std::wstring& top) {
  // An empty entry stands for the install folder itself; the empty result for a path leading
  // elsewhere makes the caller skip that top folder.
  if (top.empty()) return installFolder;
  if (!IsRelativePathBelow(top)) return {};
  return PathJoin(installFolder, top);
}

// The first existing file `relative` names below one of the top folders, with that folder.
bool FindBelowTopFolders(const std::wstring& installFolder, const std::vector<std::wstring>& topFolders,
                         const std::wstring& relative, std::wstring& file, std::wstring& folder) {
  if (!IsRelativePathBelow(relative)) {
    LogDebug(L"Shortcut target refused, not a path below the install folder: %s", relative.c_str());
    return false;
  }
  for (const std::wstring& top : topFolders) {
    std::wstring base = TopFolderPath(installFolder, top);
    if (base.empty()) continue;
    std::wstring candidate = PathJoin(base, relative);
    if (!candidate.empty() && FileExists(candidate)) {
      file = candidate;
      folder = base;
      return true;
    }
  }
  return false;
}

}  // namespace

void CreateRecordShortcuts(const InstallData& record, const std::wstring& installFolder,
                           const std::vector<std::wstring>& topFolders, bool noDesktopShortcut) {
  size_t position = 0;
  for (const auto& [name, relativeTarget] : record.shortcuts) {
    // n counts every shortcut, including those skipped for lack of a target, so it stays aligned
    // with shortcutSwitches by position.
    const size_t n = position++;
    std::wstring target, workingFolder;
    if (!FindBelowTopFolders(installFolder, topFolders, relativeTarget, target, workingFolder)) {
      LogDebug(L"No target for the shortcut %s: %s", name.c_str(), relativeTarget.c_str());
      continue;
    }
    // A shortcut with no switch at its position wants a desktop link; e.g. with switches
    // {"yes","no"} the third shortcut still gets one.
    const bool desktopWanted = n >= record.shortcutSwitches.size() || record.shortcutSwitches[n] == L"yes";
    if (record.wantShortcuts && !noDesktopShortcut && desktopWanted)
      CreateDesktopShortcut(name, target, workingFolder);
    if (record.wantStartMenu)
      CreateStartMenuShortcut(name, target, workingFolder, record.startMenuFolder, record.appUserModelId,
                              record.activatorId);
  }
  for (const std::wstring& entry : record.urlShortcuts) {
    std::vector<std::wstring> pieces = SplitList(entry);
    // An entry needs at least a name and an address; a shorter one makes no shortcut.
    if (pieces.size() < 2) continue;
    std::wstring icon;
    if (pieces.size() >= 3) {
      icon = pieces[2];
      std::wstring found, unused;
      // An icon named below a top folder becomes its full path; any other value stays as
      // given, but never one that points outside the install folder.
      if (IsRelativePathBelow(icon)) {
        if (FindBelowTopFolders(installFolder, topFolders, icon, found, unused)) icon = found;
      } else {
        LogDebug(L"Shortcut icon refused, not a path below the install folder: %s", icon.c_str());
        icon.clear();
      }
    }
    CreateInternetShortcut(pieces[0], pieces[1], icon);
  }
}
