// The callbacks the 7-Zip library calls while it opens and extracts an archive. Both count
// references, delete themselves at zero and are created holding one reference for the creator.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "archive/SevenZipInterfaces.h"
#include "archive/SevenZipStreams.h"

class CArchiveOpenCallback final : public IArchiveOpenCallback, public ICryptoGetTextPassword {
 public:
  CArchiveOpenCallback() = default;

  STDMETHOD(QueryInterface)(REFIID iid, void** object) noexcept override;
  STDMETHOD_(ULONG, AddRef)() noexcept override;
  STDMETHOD_(ULONG, Release)() noexcept override;
  STDMETHOD(SetTotal)(const UInt64* files, const UInt64* bytes) noexcept override;
  STDMETHOD(SetCompleted)(const UInt64* files, const UInt64* bytes) noexcept override;
  // No password is ever known: encrypted archives are refused.
  STDMETHOD(CryptoGetTextPassword)(BSTR* password) noexcept override;

 private:
  virtual ~CArchiveOpenCallback() = default;
  LONG references_ = 1;
};

class CArchiveExtractCallback final : public IArchiveExtractCallback, public ICryptoGetTextPassword {
 public:
  // `outputFolder` gets a trailing backslash. In list-only mode nothing is created on disk and
  // extraction stops at the first top-level folder that has content directly inside it.
  CArchiveExtractCallback(IInArchive* archive, const std::wstring& outputFolder, bool listOnly);

  STDMETHOD(QueryInterface)(REFIID iid, void** object) noexcept override;
  STDMETHOD_(ULONG, AddRef)() noexcept override;
  STDMETHOD_(ULONG, Release)() noexcept override;
  STDMETHOD(SetTotal)(UInt64 total) noexcept override;
  STDMETHOD(SetCompleted)(const UInt64* completeValue) noexcept override;
  STDMETHOD(GetStream)(UInt32 index, ISequentialOutStream** outStream, Int32 askExtractMode) noexcept override;
  STDMETHOD(PrepareOperation)(Int32 askExtractMode) noexcept override;
  STDMETHOD(SetOperationResult)(Int32 opRes) noexcept override;
  STDMETHOD(CryptoGetTextPassword)(BSTR* password) noexcept override;

  // Top-level folders (without "\") that hold items directly, in archive order.
  const std::vector<std::wstring>& topFolders() const { return topFolders_; }
  // Items whose data could not be extracted (reported by SetOperationResult).
  int errorCount() const { return errorCount_; }
  // True when an item was refused because its path would leave the output folder.
  bool refusedUnsafeItem() const { return refusedUnsafeItem_; }

 private:
  virtual ~CArchiveExtractCallback();
  HRESULT ReadItem(UInt32 index);
  HRESULT OpenOutput();
  void CloseOutput();

  LONG references_ = 1;
  IInArchive* archive_;
  std::wstring outputFolder_;
  std::wstring itemPath_;
  std::wstring fullPath_;
  UInt32 attributes_ = 0;
  bool attributesDefined_ = false;
  FILETIME modified_ = {};
  bool modifiedDefined_ = false;
  bool isFolder_ = false;
  bool extractMode_ = false;
  COutFileStream* output_ = nullptr;
  int errorCount_ = 0;
  bool listOnly_;
  bool refusedUnsafeItem_ = false;
  std::vector<std::wstring> topFolders_;
};
