#include "archive/SevenZipArchive.h"

#include <windows.h>

#include "archive/SevenZipCallbacks.h"
#include "archive/SevenZipLibrary.h"
#include "archive/SevenZipStreams.h"
#include "common/InstallLog.h"
#include "common/UniqueHandle.h"

namespace {

// The library's zip format handler; no other format is ever asked for.
const GUID kZipHandlerClassId = {0x23170F69, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, 0x01, 0x00, 0x00}};

// The library opens what it can of a damaged archive and says so only through these flags;
// a truncated or headless archive would otherwise unpack partly and pass as complete.
UInt32 ArchiveErrorFlags(IInArchive* archive) {
  PROPVARIANT value;
  ::PropVariantInit(&value);
  UInt32 flags = 0;
  if (archive->GetArchiveProperty(kpidErrorFlags, &value) == S_OK && value.vt == VT_UI4) flags = value.ulVal;
  ::PropVariantClear(&value);
  return flags;
}

class ArchiveCloser {
 public:
  explicit ArchiveCloser(IInArchive* archive) : archive_(archive) {}
  ~ArchiveCloser() { archive_->Close(); }
  ArchiveCloser(const ArchiveCloser&) = delete;
  ArchiveCloser& operator=(const ArchiveCloser&) = delete;

 private:
  IInArchive* archive_;
};

// Everything here holds library objects, so it runs while the library is still loaded and
// has released them all when it returns.
int ExtractWithLibrary(SevenZipCreateObject createObject, const std::wstring& archivePath,
                       const std::wstring& outputFolder, std::vector<std::wstring>& topFolders, bool listOnly) {
  ComPtr<IInArchive> archive;
  if (createObject(&kZipHandlerClassId, &IID_IInArchive, archive.receiveVoid()) != S_OK || !archive) {
    LogError(L"7zip can not get class object");
    return kSevenZipNoHandler;
  }
  ComPtr<CInFileStream> file;
  *file.receive() = new CInFileStream();
  if (!file->Open(archivePath)) {
    LogError(L"7zip can not open archive file : %s", archivePath.c_str());
    return kSevenZipCannotOpenFile;
  }
  ComPtr<CArchiveOpenCallback> openCallback;
  *openCallback.receive() = new CArchiveOpenCallback();
  const UInt64 maxStartSearch = 8388608;
  if (archive->Open(file.get(), &maxStartSearch, openCallback.get()) != S_OK) {
    LogError(L"7zip can not open file as archive : %s", archivePath.c_str());
    return kSevenZipNotAnArchive;
  }
  ArchiveCloser closer(archive.get());
  if (UInt32 damage = ArchiveErrorFlags(archive.get())) {
    LogDebug(L"7zip archive error flags: 0x%x", static_cast<unsigned>(damage));
    LogError(L"7zip can not open file as archive : %s", archivePath.c_str());
    return kSevenZipNotAnArchive;
  }

  ComPtr<CArchiveExtractCallback> extractCallback;
  *extractCallback.receive() = new CArchiveExtractCallback(archive.get(), outputFolder, listOnly);
  HRESULT extracted = archive->Extract(nullptr, static_cast<UInt32>(-1), 0, extractCallback.get());
  // A refused item aborts the extraction; it must not pass as a finished listing either.
  if (extractCallback->refusedUnsafeItem() && extracted == S_OK) extracted = E_ABORT;
  // An item whose data failed its check (CRC, data error, cut short) was written damaged: the
  // extraction as a whole has not delivered the archive and must not pass as a success.
  if (!listOnly && extractCallback->errorCount() > 0 && extracted == S_OK) extracted = E_FAIL;
  int result = 0;
  if ((listOnly && !extractCallback->refusedUnsafeItem()) || extracted == S_OK) {
    topFolders = extractCallback->topFolders();
  } else {
    LogDebug(L"7zip Extract Error, ret:%ld", static_cast<long>(extracted));
    result = kSevenZipNotAnArchive + static_cast<int>(extracted);
  }
  if (!topFolders.empty()) LogDebug(L"7zip unzip successfully, top folder: %s", topFolders.front().c_str());
  return result;
}

}  // namespace

int SevenZipArchive(const std::wstring& archivePath, const std::wstring& outputFolder,
                    std::vector<std::wstring>& topFolders, bool listOnly) {
  topFolders.clear();
  SevenZipLibrary library;
  if (!library.Load() || !library.createObject()) {
    LogError(L"7zip can not get CreateObject");
    return kSevenZipNoCreateObject;
  }
  LogDebug(L"start unzip file with 7zip: %s", archivePath.c_str());
  return ExtractWithLibrary(library.createObject(), archivePath, outputFolder, topFolders, listOnly);
}
