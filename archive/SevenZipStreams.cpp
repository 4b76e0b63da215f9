/*
 * Implements the read and write file streams that the 7-Zip library uses, on top of Win32 file
 * handles owned by UniqueHandle. The input stream reads, seeks, and reports size and file
 * properties of the opened archive; the output stream creates a new file, writes it in pieces,
 * seeks, truncates, and lets the extract callback set its time and close it. Both keep a reference
 * count starting at one and delete themselves when it reaches zero; Win32 failures become HRESULTs
 * through LastErrorResult.
 */
#include "archive/SevenZipStreams.h"

namespace {

// Larger requests are split: a single huge ReadFile/WriteFile can fail on some systems
// (network drives) where several smaller ones succeed.
constexpr UInt32 kMaxPiece = 4194304;

// Maps the stream origin onto the Win32 move method; an unknown origin gives
// STG_E_INVALIDFUNCTION. The position is zeroed first so a failed seek leaves no stale value.
HRESULT SeekFile(HANDLE file, Int64 offset, UInt32 seekOrigin, UInt64* newPosition) {
  if (newPosition) *newPosition = 0;
  DWORD method;
  switch (seekOrigin) {
    case STREAM_SEEK_SET: method = FILE_BEGIN; break;
    case STREAM_SEEK_CUR: method = FILE_CURRENT; break;
    case STREAM_SEEK_END: method = FILE_END; break;
    default: return STG_E_INVALIDFUNCTION;
  }
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER position;
  if (!::SetFilePointerEx(file, distance, &position, method)) return LastErrorResult();
  if (newPosition) *newPosition = static_cast<UInt64>(position.QuadPart);
  return S_OK;
}

UInt64 FileIndex(const BY_HANDLE_FILE_INFORMATION& info) {
  // Example: high 0x2 and low 0x10 give 0x200000010.
  return (static_cast<UInt64>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

}  // namespace

HRESULT LastErrorResult() {
  DWORD error = ::GetLastError();
  // A failed call that left error 0 would otherwise turn into S_OK, so E_FAIL stands in for it.
  return error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error);
}

// --- CInFileStream ---

bool CInFileStream::Open(const std::wstring& path) {
  // Others may read the archive while it is open but not write it.
  file_.reset(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  return file_.valid();
}

STDMETHODIMP CInFileStream::QueryInterface(REFIID iid, void** object) noexcept {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid == IID_IUnknown || iid == IID_ISequentialInStream || iid == IID_IInStream) {
    *object = static_cast<IInStream*>(this);
  } else if (iid == IID_IStreamGetSize) {
    *object = static_cast<IStreamGetSize*>(this);
  } else if (iid == IID_IStreamGetProps) {
    *object = static_cast<IStreamGetProps*>(this);
  } else if (iid == IID_IStreamGetProps2) {
    *object = static_cast<IStreamGetProps2*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CInFileStream::AddRef() noexcept { return static_cast<ULONG>(::InterlockedIncrement(&references_)); }

STDMETHODIMP_(ULONG) CInFileStream::Release() noexcept {
  LONG left = ::InterlockedDecrement(&references_);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

STDMETHODIMP CInFileStream::Read(void* data, UInt32 size, UInt32* processedSize) noexcept {
  if (processedSize) *processedSize = 0;
  if (size == 0) return S_OK;
  DWORD got = 0;
  // Reads at most one piece per call: a 10 MiB request reads at most 4 MiB, and the shorter count
  // is reported through processedSize.
  BOOL ok = ::ReadFile(file_.get(), data, size < kMaxPiece ? size : kMaxPiece, &got, nullptr);
  if (processedSize) *processedSize = got;
  return ok ? S_OK : LastErrorResult();
}

STDMETHODIMP CInFileStream::Seek(Int64 offset, UInt32 seekOrigin, UInt64* newPosition) noexcept {
  return SeekFile(file_.get(), offset, seekOrigin, newPosition);
}

STDMETHODIMP CInFileStream::GetSize(UInt64* size) noexcept {
  LARGE_INTEGER length;
  if (!::GetFileSizeEx(file_.get(), &length)) return LastErrorResult();
  if (size) *size = static_cast<UInt64>(length.QuadPart);
  return S_OK;
}

STDMETHODIMP CInFileStream::GetProps(UInt64* size, FILETIME* cTime, FILETIME* aTime, FILETIME* mTime,
                                     UInt32* attrib) noexcept {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file_.get(), &info)) return LastErrorResult();
  // The size is joined from the two 32-bit halves, the same way as in FileIndex.
  if (size) *size = (static_cast<UInt64>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (cTime) *cTime = info.ftCreationTime;
  if (aTime) *aTime = info.ftLastAccessTime;
  if (mTime) *mTime = info.ftLastWriteTime;
  if (attrib) *attrib = info.dwFileAttributes;
  return S_OK;
}

STDMETHODIMP CInFileStream::GetProps2(CStreamFileProps* props) noexcept {
  if (!props) return E_POINTER;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file_.get(), &info)) return LastErrorResult();
  props->Size = (static_cast<UInt64>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  props->VolID = info.dwVolumeSerialNumber;
  props->FileID_Low = FileIndex(info);
  // The 64-bit file index fits entirely in the low field.
  props->FileID_High = 0;
  props->NumLinks = info.nNumberOfLinks;
  props->Attrib = info.dwFileAttributes;
  props->CTime = info.ftCreationTime;
  props->ATime = info.ftLastAccessTime;
  props->MTime = info.ftLastWriteTime;
  return S_OK;
}

// --- COutFileStream ---

bool COutFileStream::Create(const std::wstring& path) {
  // CREATE_NEW fails when the file exists, which is why OpenOutput deletes an existing copy first.
  file_.reset(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                            nullptr));
  return file_.valid();
}

bool COutFileStream::SetModificationTime(const FILETIME& time) {
  return file_.valid() && ::SetFileTime(file_.get(), nullptr, nullptr, &time);
}

HRESULT COutFileStream::Close() {
  if (!file_.valid()) return S_OK;
  // The handle is released before closing, so a second Close finds no handle and returns S_OK.
  HANDLE file = file_.release();
  return ::CloseHandle(file) ? S_OK : LastErrorResult();
}

STDMETHODIMP COutFileStream::QueryInterface(REFIID iid, void** object) noexcept {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid == IID_IUnknown || iid == IID_ISequentialOutStream || iid == IID_IOutStream) {
    *object = static_cast<IOutStream*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) COutFileStream::AddRef() noexcept { return static_cast<ULONG>(::InterlockedIncrement(&references_)); }

STDMETHODIMP_(ULONG) COutFileStream::Release() noexcept {
  LONG left = ::InterlockedDecrement(&references_);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

STDMETHODIMP COutFileStream::Write(const void* data, UInt32 size, UInt32* processedSize) noexcept {
  if (processedSize) *processedSize = 0;
  const auto* bytes = static_cast<const unsigned char*>(data);
  UInt32 done = 0;
  while (done < size) {
    // Example: 10 MiB is written as 4 MiB, 4 MiB and 2 MiB; on failure processedSize reports what
    // the earlier pieces wrote.
    UInt32 piece = size - done < kMaxPiece ? size - done : kMaxPiece;
    DWORD written = 0;
    if (!::WriteFile(file_.get(), bytes + done, piece, &written, nullptr)) {
      HRESULT failure = LastErrorResult();
      if (processedSize) *processedSize = done;
      return failure;
    }
    done += written;
    written_ += written;
    // A write that reports success but zero bytes would loop forever, so the loop stops and
    // returns the shorter count with S_OK.
    if (written == 0) break;
  }
  if (processedSize) *processedSize = done;
  return S_OK;
}

STDMETHODIMP COutFileStream::Seek(Int64 offset, UInt32 seekOrigin, UInt64* newPosition) noexcept {
  return SeekFile(file_.get(), offset, seekOrigin, newPosition);
}

STDMETHODIMP COutFileStream::SetSize(UInt64 newSize) noexcept {
  UInt64 current = 0;
  // The current position is kept so that it can be restored after the file end is moved to
  // newSize.
  HRESULT result = SeekFile(file_.get(), 0, STREAM_SEEK_CUR, &current);
  if (result != S_OK) return result;
  result = SeekFile(file_.get(), static_cast<Int64>(newSize), STREAM_SEEK_SET, nullptr);
  if (result != S_OK) return result;
  if (!::SetEndOfFile(file_.get())) return LastErrorResult();
  return SeekFile(file_.get(), static_cast<Int64>(current), STREAM_SEEK_SET, nullptr);
}
