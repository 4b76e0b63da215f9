#include "system/HeldFile.h"

#include "common/TextConvert.h"
#include "system/FileMd5.h"

namespace {

bool FileIdentity(HANDLE file, BY_HANDLE_FILE_INFORMATION& info) {
  return ::GetFileInformationByHandle(file, &info) != FALSE;
}

}  // namespace

bool HeldFile::Hold(const std::wstring& path) {
  Release();
  error_.clear();
  // Read sharing only: every later open for writing or deleting fails, and so does this one
  // while another process still has the file open that way.
  handle_.reset(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle_) {
    DWORD code = ::GetLastError();
    error_ = code == ERROR_SHARING_VIOLATION ? L"the file is open for writing or deleting elsewhere"
                                             : FormatWide(L"the file cannot be opened (%lu)", code);
    return false;
  }
  path_ = path;
  return true;
}

bool HeldFile::Md5Matches(const std::wstring& expected, bool pumpMessages, std::wstring& digest) {
  digest.clear();
  if (!held()) return false;
  FileMd5 md5;
  if (!md5.HashOpenFile(handle_.get(), path_, pumpMessages)) {
    error_ = md5.error();
    return false;
  }
  digest = md5.digest();
  verified_ = digest == expected;
  return verified_;
}

bool HeldFile::NamedBy(const std::wstring& path) const {
  if (!held()) return false;
  // An open that asks for no data access is not stopped by the hold's sharing.
  UniqueHandle named(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  if (!named || !FileIdentity(handle_.get(), a) || !FileIdentity(named.get(), b)) return false;
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

void HeldFile::Release() {
  handle_.reset();
  path_.clear();
  verified_ = false;
}

void HeldFileShelf::Put(std::shared_ptr<HeldFile> file) {
  if (!file || !file->held()) return;
  files_[ToLowerWide(file->path())] = std::move(file);
}

std::shared_ptr<HeldFile> HeldFileShelf::Take(const std::wstring& path) {
  auto it = files_.find(ToLowerWide(path));
  if (it == files_.end()) return nullptr;
  std::shared_ptr<HeldFile> file = std::move(it->second);
  files_.erase(it);
  return file;
}
