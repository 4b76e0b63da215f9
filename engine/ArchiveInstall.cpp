#include "engine/ArchiveInstall.h"

#include <windows.h>
#include <shlobj.h>

#include <memory>
#include <vector>

#include "archive/SevenZipArchive.h"
#include "archive/ZipArchive.h"
#include "common/FileBasics.h"
#include "common/InstallLog.h"
#include "common/PathUtil.h"
#include "common/ProblemTags.h"
#include "common/RunSettings.h"
#include "common/StringUtil.h"
#include "common/UniqueHandle.h"
#include "configpack/ConfigPackage.h"
#include "engine/ProductConfiguration.h"
#include "engine/RecordShortcuts.h"
#include "engine/SetupWorker.h"
#include "engine/UninstallRegistration.h"
#include "engine/UnpackStage.h"
#include "engine/WindowMessages.h"
#include "system/FileHelpers.h"
#include "system/ProtectedFolders.h"
#include "system/WorkFolder.h"

namespace {

constexpr int kFindDepth = 6;

std::wstring ShellFolder(int csidl, bool create) {
  wchar_t path[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, csidl | (create ? CSIDL_FLAG_CREATE : 0), nullptr, SHGFP_TYPE_CURRENT, path)))
    return {};
  return path;
}

std::wstring WithoutTrailingBackslash(std::wstring path) {
  while (path.size() > 3 && path.back() == L'\\') path.pop_back();
  return path;
}

int64_t FileSizeOf(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// `folder` joined with a top-level entry of the archive ("name" or "name\\"), without a trailing
// backslash; empty when the entry would name anything but a place below the folder. The readers
// refuse such entries already; removal and scripts must not depend on that alone.
std::wstring EntryBelow(const std::wstring& folder, const std::wstring& entry) {
  const std::wstring name = WithoutTrailingBackslash(entry);
  if (!IsRelativePathBelow(name)) {
    LogError(L"archive entry refused, not a path below %s: %s", folder.c_str(), entry.c_str());
    return {};
  }
  return PathJoin(folder, name);
}

// The outermost of the missing folders above `folder`, which creating it makes too; empty when
// its parent exists already.
std::wstring OutermostMissingParent(const std::wstring& folder) {
  std::wstring missing;
  std::wstring path = WithoutTrailingBackslash(FullPath(folder));
  for (;;) {
    const std::wstring parent = WithoutTrailingBackslash(SplitParentLeaf(path).first);
    if (parent.empty() || parent.size() >= path.size()) break;
    if (::GetFileAttributesW(parent.c_str()) != INVALID_FILE_ATTRIBUTES) break;
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) break;
    missing = parent;
    path = parent;
  }
  return missing;
}

bool IsFolderEmpty(const std::wstring& folder) {
  WIN32_FIND_DATAW data;
  UniqueFindHandle find(::FindFirstFileW(PathJoin(folder, L"*").c_str(), &data));
  if (!find) return true;
  do {
    std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") return false;
  } while (::FindNextFileW(find.get(), &data));
  return true;
}

// Moves `from` (a file or a folder tree) to `to`. A folder that exists already (what could not
// be removed of an earlier copy) receives the content entry by entry, replacing its files.
bool MergeInto(const std::wstring& from, const std::wstring& to) {
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  const DWORD attributes = ::GetFileAttributesW(from.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  if (!CreateFolderTree(to)) return false;
  WIN32_FIND_DATAW data;
  UniqueFindHandle find(::FindFirstFileW(PathJoin(from, L"*").c_str(), &data));
  if (!find) return true;
  bool all = true;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring a = PathJoin(from, name), b = PathJoin(to, name);
    if (a.empty() || b.empty() || !MergeInto(a, b)) all = false;
  } while (::FindNextFileW(find.get(), &data));
  return all;
}

// One run of the worker for one archive product.
class ArchiveInstall {
 public:
  explicit ArchiveInstall(const WorkerStart& start)
      : window_(start.window), data_(start.step.install_data), chosenFolder_(start.installFolder) {}

  void Run();

 private:
  void Done(WPARAM kind, LPARAM code) {
    ::PostMessageW(window_, WM_SETUP_DONE, kind, code);
    LogDebug(L"UnzipThreadProc Leave");
  }
  void RunPreExecFile();
  std::wstring CommonBase();
  bool IsMultiAction();
  void ListTopLevel();
  bool ChooseLocation(const std::wstring& commonBase, bool multiAction);
  bool InstalledCopyIsCurrent(bool listedByZip);
  void RunPreviousCopyScripts();
  bool RemovePreviousCopy();
  void RemoveStaleStages();
  bool UnpackToStage();
  bool MoveIntoPlace();
  void Configure();
  void RunScriptWithPathRetry(const std::wstring& script, const std::wstring& arguments);

  const HWND window_;
  const InstallData data_;
  const std::wstring chosenFolder_;
  bool selfPackage_ = false;
  bool multiAction_ = false;
  bool multiFolder_ = false;
  bool listedByZip_ = false;
  std::vector<std::wstring> topLevel_;
  std::wstring location_;
  std::wstring unpackFolder_;
  std::wstring topName_;
  std::wstring extractedTop_;  // the single top folder's name inside the stage
  bool extractedBySevenZip_ = false;
  std::vector<std::wstring> sevenZipTops_;  // the second reader's folders, once it extracted
  UnpackStage stage_;
  std::wstring createdParent_;  // the outermost folder above the product's that this run made
  std::wstring oldVersion_;
  std::wstring mainFile_;
  bool scriptFailed_ = false;
};

void ArchiveInstall::Run() {
  LogDebug(L"UnzipThreadProc Enter");
  selfPackage_ = data_.uninstallId == L"0" || data_.uninstallId == L"TavoInstaller";
  if (!FileExists(data_.FilePath)) {
    LogDebug(L"zip file not found %s", data_.FilePath.c_str());
    return Done(0, -1);
  }
  if (!data_.preexecfile.empty()) RunPreExecFile();
  const std::wstring commonBase = CommonBase();
  multiAction_ = IsMultiAction();
  LogDebug(L"is multi actions %d", multiAction_ ? 1 : 0);

  ListTopLevel();
  if (!ChooseLocation(commonBase, multiAction_)) return Done(0, -1);

  unpackFolder_ = WithoutTrailingBackslash(location_);
  if (!topLevel_.empty() && !multiFolder_ && !multiAction_) {
    auto [parent, leaf] = SplitParentLeaf(unpackFolder_);
    if (!leaf.empty()) {
      unpackFolder_ = WithoutTrailingBackslash(parent);
      topLevel_ = {leaf + L"\\"};
    }
  }
  LogDebug(L"unzip to folder %s", unpackFolder_.c_str());
  if (!topLevel_.empty()) topName_ = WithoutTrailingBackslash(topLevel_.front());
  while (!topName_.empty() && topName_.back() == L'\\') topName_.pop_back();

  RemoveStaleStages();
  if (InstalledCopyIsCurrent(listedByZip_)) return Done(kSetupDoneFoundCurrent, 0);

  // The folders this run is about to make above the product's own: its uninstall removes them
  // again once they are empty.
  if (!selfPackage_) createdParent_ = OutermostMissingParent(location_);
  // The new copy is unpacked beside its place first and only moved in once it is whole: a
  // damaged or hostile archive must not cost the user the copy that works.
  if (!UnpackToStage()) return;
  if (!topLevel_.empty()) {
    RunPreviousCopyScripts();
    if (!RemovePreviousCopy()) {  // the installer's own folder is locked
      DeleteTree(stage_.path);
      return Done(0, 0);
    }
  }
  // The second reader keeps the archive's own names: from here on they are the top-level list.
  if (extractedBySevenZip_) topLevel_ = sevenZipTops_;
  if (!MoveIntoPlace()) return;
  ScopedCom com(COINIT_APARTMENTTHREADED);
  Configure();
  if (!selfPackage_) {
    const std::wstring displayName = data_.controlPanelName.empty() ? data_.DisplayName : data_.controlPanelName;
    UninstallRegistration registration;
    registration.uninstallId = data_.uninstallId;
    registration.displayName = displayName;
    registration.installLocation = location_;
    registration.createdParent = createdParent_;
    registration.mainFilePath = mainFile_;
    registration.mainItem = data_.isMainItem;
    registration.createUninstallEntry = data_.createUninstallEntry;
    registration.multiFolder = multiAction_;
    registration.vlItem = data_.isVL;
    AddUninstallThreadProc(registration);
  }
  std::vector<std::wstring> tops;
  for (const std::wstring& entry : topLevel_) tops.push_back(WithoutTrailingBackslash(entry));
  if (tops.empty()) tops.push_back(L"");
  // Shortcuts look below the unpack folder's top-level entries.
  CreateRecordShortcuts(data_, unpackFolder_, tops, Settings().noDesktopShortcut != FALSE);
  Done(scriptFailed_ ? 2 : 0, 0);
}

void ArchiveInstall::RunPreExecFile() {
  std::wstring arguments = L"\"" + chosenFolder_ + L"\"";
  if (!data_.CommandLineParameter.empty()) arguments += L" " + data_.CommandLineParameter;
  std::wstring folder = PathJoin(TempFolder(), L"TavoInstaller\\" + Settings().installId + L"\\temp");
  int result = -1;
  if (!folder.empty() && CreateFolderTree(folder)) {
    std::vector<std::wstring> found;
    UnzipArchive(data_.FilePath, folder, &found, data_.preexecfile, L"");
    if (!found.empty()) {
      std::wstring program = PathJoin(folder, found.back());
      if (!program.empty()) result = RunProgram(program, arguments);
    }
    DeleteTree(folder);
  }
  LogDebug(L"run preexecfile %s %s, ret: %d", data_.preexecfile.c_str(), arguments.c_str(), result);
}

std::wstring ArchiveInstall::CommonBase() {
  if (StartsWithNoCase(data_.InstallFolder, L"%common%")) {
    std::wstring base = PathJoin(ShellFolder(CSIDL_PROGRAM_FILES_COMMONX86, true), L"Tavo");
    LogDebug(L"install to common installed path: %s", base.c_str());
    return base;
  }
  if (StartsWithNoCase(data_.InstallFolder, L"%tavocommon%")) {
    std::wstring base = PathJoin(ShellFolder(CSIDL_PROGRAM_FILES, false), L"Tavo");
    LogDebug(L"install to tavo common installed path: %s", base.c_str());
    return base;
  }
  return {};
}

bool ArchiveInstall::IsMultiAction() {
  return !data_.isMainItem || data_.sharedUninstallEntry || IsMultiFolderEntry(data_.uninstallId);
}

void ArchiveInstall::ListTopLevel() {
  int result = UnzipArchive(data_.FilePath, L"", &topLevel_, L"", L"");
  listedByZip_ = result == 0 && !topLevel_.empty();
  if (!listedByZip_) {
    LogDebug(L"unzip Failed when get top level folders, ErrorCode=%d, File:%s, Size:%lld", result,
             data_.FilePath.c_str(), static_cast<long long>(FileSizeOf(data_.FilePath)));
    LogDebug(L"Try 7zip to get top level folders");
    std::vector<std::wstring> folders;
    SevenZipArchive(data_.FilePath, chosenFolder_, folders, true);
    topLevel_.clear();
    for (const std::wstring& folder : folders) topLevel_.push_back(folder + L"\\");
    if (topLevel_.empty()) {
      ProblemTags::Add(L"Unzip failed");
      LogError(L"Try 7zip to get top level folders, Failed");
    }
  }
  multiFolder_ = topLevel_.size() > 1 || (topLevel_.size() == 1 && topLevel_.front().back() != L'\\');
  LogDebug(L"is multi folders in zip: %d", multiFolder_ ? 1 : 0);
}

bool ArchiveInstall::ChooseLocation(const std::wstring& commonBase, bool multiAction) {
  location_ = selfPackage_ ? InstallerFolder() : chosenFolder_;
  LogDebug(L"custom install folder %s", location_.c_str());
  if (selfPackage_) return !location_.empty();
  // The registry's value is taken in its resolved form: the previous copy is removed below it.
  std::wstring earlier = FullPath(InstallLocationOf(data_.uninstallId));
  if (!earlier.empty() && IsProtectedFolder(earlier)) {
    LogError(L"earlier install location refused, a folder shared by the system: %s", earlier.c_str());
    earlier.clear();
  }
  if (!earlier.empty() && FolderExists(earlier) && IsFolderWritable(earlier)) {
    location_ = WithoutTrailingBackslash(earlier);
    LogDebug(L"already installed location: %s", location_.c_str());
    return true;
  }
  std::wstring name = multiAction ? data_.uninstallId : data_.DisplayName;
  if (data_.uninstallId == L"Tavo Common VL") name = L"Tavo Common";
  std::wstring base = commonBase.empty() ? chosenFolder_ : commonBase;
  if (commonBase.empty() && !data_.InstallFolder.empty()) name = data_.InstallFolder;
  // The folder name comes from the manifest: it names a folder below the base, never a path
  // that leaves it.
  if (!IsRelativePathBelow(name)) {
    LogError(L"install folder refused, not a folder below %s: %s", base.c_str(), name.c_str());
    return false;
  }
  location_ = PathJoin(base, name);
  LogDebug(L"new install location: %s", location_.c_str());
  // The previous copy is removed from here and the new one written here: never a folder the
  // system shares, whatever the chosen folder and the product's name add up to.
  if (!location_.empty() && IsProtectedFolder(location_)) {
    LogError(L"install folder refused, a folder shared by the system: %s", location_.c_str());
    return false;
  }
  return !location_.empty();
}

bool ArchiveInstall::InstalledCopyIsCurrent(bool listedByZip) {
  if (!listedByZip || !data_.checkVersion || data_.checkVersionFile.empty()) return false;
  std::vector<std::wstring> entries;
  UnzipArchive(data_.FilePath, L"", &entries, L"*", multiFolder_ ? L"" : topName_);
  std::vector<std::wstring> collected;
  bool allPresent = true;
  for (const std::wstring& entry : entries) {
    std::wstring path = EntryBelow(unpackFolder_, entry);
    if (path.empty() || ::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
      LogDebug(L"not all file exist: %s", path.c_str());
      allPresent = false;
      break;
    }
    FindFiles(path, data_.checkVersionFile, kFindDepth, true, collected);
  }
  if (collected.empty()) return false;
  oldVersion_ = FileVersionText(NewestByCreationTime(collected));
  std::wstring newVersion;
  std::wstring temp = PathJoin(TempFolder(), L"TavoInstaller\\temp\\" + Settings().installId);
  if (!temp.empty() && CreateFolderTree(temp)) {
    std::vector<std::wstring> extracted;
    UnzipArchive(data_.FilePath, temp, &extracted, data_.checkVersionFile, L"");
    if (!extracted.empty()) newVersion = FileVersionText(PathJoin(temp, extracted.back()));
    DeleteTree(temp);
  }
  LogDebug(L"check version old: %s, new: %s", oldVersion_.c_str(), newVersion.c_str());
  if (oldVersion_.empty() || newVersion.empty()) return false;
  int order = VersionCompare(newVersion, oldVersion_);
  if (order == -1 || (order == 0 && allPresent)) {
    LogDebug(L"Current version %s, new version %s", oldVersion_.c_str(), newVersion.c_str());
    return true;
  }
  return false;
}

void ArchiveInstall::RunPreviousCopyScripts() {
  for (const std::wstring& entry : topLevel_) {
    std::wstring path = EntryBelow(unpackFolder_, entry);
    if (path.empty() || ::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    const bool oldInfo =
        data_.uninstallId == L"Tavo Info" && !oldVersion_.empty() && VersionCompare(oldVersion_, L"24.5.0.0") == -1;
    RunUninstallConfiguration(
        FindProductConfiguration(path),
        [&](const std::wstring& script) {
          LogDebug(L"run old tavopack uninstall path: %s", script.c_str());
          if (!oldInfo) return;
          std::wstring helper = PathJoin(SplitParentLeaf(script).first, L"vrlt.exe");
          if (FileExists(helper)) ::DeleteFileW(helper.c_str());
        },
        [](const std::wstring& package) { LogDebug(L"run old tavopack uninstall path: %s", package.c_str()); }, 300);
  }
}

bool ArchiveInstall::RemovePreviousCopy() {
  for (const std::wstring& entry : topLevel_) {
    std::wstring path = EntryBelow(unpackFolder_, entry);
    LogDebug(L"delete old folder: %s", path.c_str());
    // Only what lies below the unpack folder, and never a folder shared by everything.
    if (path.empty() || IsProtectedFolder(path)) {
      LogError(L"Refusing to delete a protected folder: %s", path.c_str());
      continue;
    }
    DeleteFolder(path);
  }
  for (const std::wstring& entry : topLevel_) {
    std::wstring path = EntryBelow(unpackFolder_, entry);
    DWORD attributes = path.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) continue;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && IsFolderEmpty(path)) {
      LogDebug(L"delete old folder: %s  success", path.c_str());
      continue;
    }
    LogDebug(L"cannot delete old folder: %s", path.c_str());
    LogDebug(L"can not delete old files");
    if (selfPackage_) {
      LogDebug(L"can not delete old TavoInstaller folder");
      return false;
    }
    const std::wstring oldTop = topName_;
    topName_ = oldTop + L"_" + RandomSuffix();
    if (multiFolder_) {
      unpackFolder_ = PathJoin(unpackFolder_, topName_);
    } else {
      unpackFolder_ = PathJoin(unpackFolder_, oldTop);
      topLevel_ = {topName_ + L"\\"};
    }
    LogDebug(L"new install folder: %s", unpackFolder_.c_str());
    break;
  }
  return true;
}

// A run that died while unpacking left its stage behind: the product's next install takes it
// away (only this product's, and only when no running installer still holds it).
void ArchiveInstall::RemoveStaleStages() {
  RemoveStaleUnpackStages(unpackFolder_, location_);
  if (!EqualsNoCase(unpackFolder_, WithoutTrailingBackslash(location_))) RemoveStaleUnpackStages(location_, location_);
}

bool ArchiveInstall::UnpackToStage() {
  if (unpackFolder_.empty() || !CreateFolderTree(unpackFolder_)) {
    LogDebug(L"create folder failed: %s", unpackFolder_.c_str());
    ProblemTags::Add(L"Create folder failed");
    Done(0, -1);
    return false;
  }
  LogDebug(L"create folder : %s  success", unpackFolder_.c_str());
  if (!CreateUnpackStage(unpackFolder_, location_, stage_)) {
    LogDebug(L"create folder failed: %s", unpackFolder_.c_str());
    ProblemTags::Add(L"Create folder failed");
    Done(0, -1);
    return false;
  }
  LogDebug(L"start unzip file %s", data_.FilePath.c_str());
  extractedTop_ = multiFolder_ ? std::wstring() : topName_;
  int result = UnzipArchive(data_.FilePath, stage_.path, nullptr, L"", extractedTop_);
  if (result != 0) {
    LogDebug(L"minizip unzip Failed, ErrorCode=%d", result);
    LogDebug(L"retry 7zip");
    // Whatever the first reader left behind goes; the second starts from an empty folder.
    DeleteTree(stage_.path);
    CreateFolderTree(stage_.path);
    std::vector<std::wstring> folders;
    int sevenZip = SevenZipArchive(data_.FilePath, stage_.path, folders, false);
    if (sevenZip != 0) {
      ProblemTags::Add(L"Unzip failed");
      LogDebug(L"7zip unzip Failed, ErrorCode=%ld", static_cast<long>(sevenZip));
      DeleteTree(stage_.path);
      Done(0, sevenZip);
      return false;
    }
    // The second reader keeps the archive's own names. A single top folder that was to take the
    // product folder's name still takes it when it is moved in, so that the files are where
    // the uninstall entry says; otherwise the second reader's names become the top-level list
    // once the previous copy (found under the first list) is gone.
    if (!extractedTop_.empty() && folders.size() == 1) {
      extractedTop_ = folders.front();
    } else {
      extractedTop_.clear();
      extractedBySevenZip_ = true;
      sevenZipTops_.clear();
      for (const std::wstring& folder : folders) sevenZipTops_.push_back(folder + L"\\");
    }
  }
  return true;
}

bool ArchiveInstall::MoveIntoPlace() {
  if (!CreateFolderTree(unpackFolder_)) {
    LogDebug(L"create folder failed: %s", unpackFolder_.c_str());
    ProblemTags::Add(L"Create folder failed");
    DeleteTree(stage_.path);
    Done(0, -1);
    return false;
  }
  WIN32_FIND_DATAW data;
  bool moved = true;
  {
    UniqueFindHandle find(::FindFirstFileW(PathJoin(stage_.path, L"*").c_str(), &data));
    if (find) {
      do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        // The single top folder takes its final name (which may have changed since).
        const std::wstring targetName = (!extractedTop_.empty() && name == extractedTop_) ? topName_ : name;
        const std::wstring from = PathJoin(stage_.path, name);
        const std::wstring to = PathJoin(unpackFolder_, targetName);
        if (from.empty() || to.empty() || !MergeInto(from, to)) {
          LogError(L"Cannot move %s to %s (%d)", from.c_str(), to.c_str(), static_cast<int>(::GetLastError()));
          moved = false;
        }
      } while (::FindNextFileW(find.get(), &data));
    }
  }
  DeleteTree(stage_.path);
  if (!moved) {
    ProblemTags::Add(L"Unzip failed");
    Done(0, -1);
    return false;
  }
  LogDebug(L"unzip to install folder %s", unpackFolder_.c_str());
  return true;
}

void ArchiveInstall::Configure() {
  std::vector<std::wstring> scripts, packages, mainFiles;
  for (const std::wstring& entry : topLevel_) {
    std::wstring path = EntryBelow(unpackFolder_, entry);
    if (path.empty()) continue;
    FindFiles(path, L"tavopack.bat", kFindDepth, true, scripts);
    FindFiles(path, L"tavopack.bin", kFindDepth, true, packages);
    if (!data_.checkVersionFile.empty()) FindFiles(path, data_.checkVersionFile, kFindDepth, true, mainFiles);
  }
  if (packages.empty()) {
    LogDebug(L"cannot find tavopack.bin");
    if (scripts.empty()) LogDebug(L"cannot find tavopack.bat or tavopack.pak");
  }
  const bool useExtension = Settings().useExtension != FALSE;
  for (const std::wstring& script : scripts) {
    std::wstring arguments = std::wstring(L" install") + L" " + (useExtension ? L"ext" : L"noext");
    if (!data_.CommandLineParameter.empty()) arguments += L" " + data_.CommandLineParameter;
    RunScriptWithPathRetry(script, arguments);
  }
  for (const std::wstring& package : packages) RunConfigPackage(package, false, useExtension);
  mainFile_ = mainFiles.empty() ? data_.checkVersionFile : mainFiles.front();
}

void ArchiveInstall::RunScriptWithPathRetry(const std::wstring& script, const std::wstring& baseArguments) {
  // The product's display name names the error file: keep only what a file name may hold.
  std::wstring logName = L"temptavopack-" + data_.DisplayName + L".log";
  if (!IsPlainName(logName)) logName = L"temptavopack-" + RandomSuffix() + L".log";
  const std::wstring errorFile = PathJoin(TempFolder(), logName);
  const std::wstring arguments = baseArguments + L" 2> \"" + errorFile + L"\"";
  auto runOnce = [&](std::wstring& errorText) {
    int code = RunScript(script, arguments);
    errorText = ReadUtf8TextFile(errorFile);
    ::DeleteFileW(errorFile.c_str());
    return code;
  };
  std::wstring errorText;
  int code = runOnce(errorText);
  if (code != 0) scriptFailed_ = true;
  if (errorText.empty()) {
    LogDebug(L"run tavopack %s %s, ret: %d", script.c_str(), arguments.c_str(), code);
    return;
  }
  LogDebug(L"run tavopack error %s %s, ret: %d, error: %s", script.c_str(), arguments.c_str(), code,
           errorText.c_str());
  // Scripts that call system tools by bare name fail when PATH lost the system folder: add it
  // once for the rest of the run and try again.
  DWORD length = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (length == 0) return;
  std::wstring path(length, L'\0');
  length = ::GetEnvironmentVariableW(L"PATH", path.data(), length);
  path.resize(length);
  const std::wstring addition = L";" + ShellFolder(CSIDL_SYSTEM, false);
  const size_t at = path.find(addition);
  if (at != std::wstring::npos && at + addition.size() == path.size()) return;
  path += addition;
  ::SetEnvironmentVariableW(L"PATH", path.c_str());
  code = runOnce(errorText);
  if (errorText.empty()) {
    LogDebug(L"after system32 path add, run tavopack %s %s, ret: %d", script.c_str(), arguments.c_str(), code);
  } else {
    LogDebug(L"after system32 path add, run tavopack error %s %s, ret: %d, error: %s", script.c_str(),
             arguments.c_str(), code, errorText.c_str());
  }
}

}  // namespace

DWORD WINAPI UnzipThreadProc(void* param) {
  std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(param));
  ArchiveInstall(*start).Run();
  return 0;
}
