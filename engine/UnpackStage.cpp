#include "engine/UnpackStage.h"

#include <windows.h>

#include <utility>
#include <vector>

#include "common/InstallLog.h"
#include "common/PathUtil.h"
#include "common/StringUtil.h"
#include "common/TextConvert.h"
#include "system/FileHelpers.h"

namespace {

const wchar_t kStagePrefix[] = L"~tavo-unpack-";
constexpr size_t kRandomLength = 8;  // RandomSuffix()
constexpr int kCreateAttempts = 4;

// "~tavo-unpack-<mark>-": the mark is a hash of the product folder's full path in lower case, so
// that stages of products unpacked into the same folder keep apart.
std::wstring StageNameStart(const std::wstring& productFolder) {
  std::wstring folder = ToLowerWide(FullPath(productFolder));
  while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
  unsigned long hash = 2166136261ul;  // FNV-1a over the UTF-16 units
  for (wchar_t c : folder) {
    hash ^= static_cast<unsigned long>(c);
    hash = (hash * 16777619ul) & 0xFFFFFFFFul;
  }
  return FormatWide(L"%s%08lx-", kStagePrefix, hash);
}

std::wstring LockPathOf(const std::wstring& stage) { return stage + L".lock"; }

bool IsRandomPart(const std::wstring& text) {
  if (text.size() != kRandomLength) return false;
  for (wchar_t c : text) {
    if (!((c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9'))) return false;
  }
  return true;
}

}  // namespace

bool CreateUnpackStage(const std::wstring& parent, const std::wstring& productFolder, UnpackStage& stage) {
  stage = UnpackStage();
  const std::wstring start = StageNameStart(productFolder);
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    const std::wstring path = PathJoin(parent, start + RandomSuffix());
    if (path.empty()) return false;
    // The lock comes first: a stage without one is free for any later run to remove. Without
    // delete sharing, nobody else can remove it while this run lives; the system deletes it when
    // the run ends, also when it is killed.
    UniqueHandle lock(::CreateFileW(LockPathOf(path).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!lock) continue;
    if (!::CreateDirectoryW(path.c_str(), nullptr)) continue;
    stage.path = path;
    stage.lock = std::move(lock);
    return true;
  }
  return false;
}

int RemoveStaleUnpackStages(const std::wstring& parent, const std::wstring& productFolder) {
  if (parent.empty()) return 0;
  const std::wstring start = StageNameStart(productFolder);
  std::vector<std::wstring> found;
  {
    WIN32_FIND_DATAW data;
    UniqueFindHandle find(::FindFirstFileW(PathJoin(parent, start + L"*").c_str(), &data));
    if (!find) return 0;
    do {
      const std::wstring name = data.cFileName;
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        continue;
      if (name.size() != start.size() + kRandomLength || !EqualsNoCase(name.substr(0, start.size()), start) ||
          !IsRandomPart(name.substr(start.size())))
        continue;
      found.push_back(PathJoin(parent, name));
    } while (::FindNextFileW(find.get(), &data));
  }
  int removed = 0;
  for (const std::wstring& stage : found) {
    // A run that is still unpacking holds its lock, which then cannot be deleted.
    if (!::DeleteFileW(LockPathOf(stage).c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) continue;
    DeleteTree(stage);
    if (::GetFileAttributesW(stage.c_str()) != INVALID_FILE_ATTRIBUTES) {
      LogDebug(L"cannot delete the unpacking folder %s left by an earlier run", stage.c_str());
      continue;
    }
    LogDebug(L"deleted the unpacking folder %s left by an earlier run", stage.c_str());
    ++removed;
  }
  return removed;
}
