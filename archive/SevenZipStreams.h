// File streams handed to the 7-Zip library: the archive it reads and the files it writes.
// Both count references and delete themselves at zero; they are created holding one reference
// that belongs to the creator.
#pragma once
#include <windows.h>

#include <string>

#include "archive/SevenZipInterfaces.h"
#include "common/UniqueHandle.h"

class CInFileStream final : public IInStream, public IStreamGetSize, public IStreamGetProps, public IStreamGetProps2 {
 public:
  CInFileStream() = default;
  bool Open(const std::wstring& path);

  STDMETHOD(QueryInterface)(REFIID iid, void** object) noexcept override;
  STDMETHOD_(ULONG, AddRef)() noexcept override;
  STDMETHOD_(ULONG, Release)() noexcept override;
  STDMETHOD(Read)(void* data, UInt32 size, UInt32* processedSize) noexcept override;
  STDMETHOD(Seek)(Int64 offset, UInt32 seekOrigin, UInt64* newPosition) noexcept override;
  STDMETHOD(GetSize)(UInt64* size) noexcept override;
  STDMETHOD(GetProps)(UInt64* size, FILETIME* cTime, FILETIME* aTime, FILETIME* mTime, UInt32* attrib) noexcept override;
  STDMETHOD(GetProps2)(CStreamFileProps* props) noexcept override;

 private:
  virtual ~CInFileStream() = default;
  LONG references_ = 1;
  UniqueHandle file_;
};

class COutFileStream final : public IOutStream {
 public:
  COutFileStream() = default;
  // Creates a new file (it must not exist), readable by others while it is written.
  bool Create(const std::wstring& path);
  bool SetModificationTime(const FILETIME& time);
  // Closes the file; the close's own failure as an HRESULT.
  HRESULT Close();
  UInt64 bytesWritten() const { return written_; }

  STDMETHOD(QueryInterface)(REFIID iid, void** object) noexcept override;
  STDMETHOD_(ULONG, AddRef)() noexcept override;
  STDMETHOD_(ULONG, Release)() noexcept override;
  STDMETHOD(Write)(const void* data, UInt32 size, UInt32* processedSize) noexcept override;
  STDMETHOD(Seek)(Int64 offset, UInt32 seekOrigin, UInt64* newPosition) noexcept override;
  STDMETHOD(SetSize)(UInt64 newSize) noexcept override;

 private:
  virtual ~COutFileStream() = default;
  LONG references_ = 1;
  UniqueHandle file_;
  UInt64 written_ = 0;
};

// The calling thread's last error as an HRESULT; E_FAIL when the system reported none.
HRESULT LastErrorResult();
