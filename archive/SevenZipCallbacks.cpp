/*
 * Lets the 7-Zip library open an archive and then write or only list its items. The open callback
 * just accepts progress reports and refuses any password request. The extract callback is asked
 * about one item at a time: GetStream reads the item's path and properties, refuses unsafe paths,
 * records top-level folders, and creates the item's folder or opens an output file;
 * PrepareOperation records the mode; SetOperationResult counts data errors, stamps the time,
 * closes the file and applies attributes. The per-item fields (paths, flags, time, output_) are
 * set in GetStream and read in SetOperationResult, so each item's calls must come in that order.
 */
#include "archive/SevenZipCallbacks.h"


#include <algorithm>

#include "archive/ArchiveEntryPath.h"
#include "common/InstallLog.h"
#include "system/FileHelpers.h"

namespace {

// Owns a PROPVARIANT filled by the library and clears it (BSTRs included) on every path.
class ItemProperty {
 public:
  // Starts as VT_EMPTY, so the destructor can clear the value even when GetProperty failed and
  // filled nothing.
  ItemProperty() { ::PropVariantInit(&value_); }
  ~ItemProperty() { ::PropVariantClear(&value_); }
  ItemProperty(const ItemProperty&) = delete;
  ItemProperty& operator=(const ItemProperty&) = delete;
  PROPVARIANT* get() { return &value_; }
  const PROPVARIANT& operator*() const { return value_; }

 private:
  PROPVARIANT value_;
};

// Gives log text for the known failure codes; null for any other code, so the caller logs the
// number instead.
const wchar_t* OperationResultText(Int32 result) {
  switch (result) {
    case NArchive::NExtract::NOperationResult::kUnsupportedMethod: return L"Unsupported Method";
    case NArchive::NExtract::NOperationResult::kDataError: return L"Data Error";
    case NArchive::NExtract::NOperationResult::kCRCError: return L"CRC Failed";
    case NArchive::NExtract::NOperationResult::kUnavailable: return L"Unavailable data";
    case NArchive::NExtract::NOperationResult::kUnexpectedEnd: return L"Unexpected end of data";
    case NArchive::NExtract::NOperationResult::kDataAfterEnd: return L"There are some data after the end of the payload data";
    case NArchive::NExtract::NOperationResult::kIsNotArc: return L"Is not archive";
    case NArchive::NExtract::NOperationResult::kHeadersError: return L"Headers Error";
    default: return nullptr;
  }
}

// Tries a plain delete first; only when that fails and the file is read-only does it clear the
// flag and retry, so any other failure returns false.
bool DeleteExisting(const std::wstring& path) {
  if (::DeleteFileW(path.c_str())) return true;
  // A read-only copy from an earlier installation must still be replaced.
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY)) return false;
  return ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY) && ::DeleteFileW(path.c_str());
}

}  // namespace

// --- CArchiveOpenCallback ---

STDMETHODIMP CArchiveOpenCallback::QueryInterface(REFIID iid, void** object) noexcept {
  if (!object) return E_POINTER;
  *object = nullptr;
  // IUnknown and the open-callback id share one interface pointer; the AddRef below gives the
  // caller its own reference.
  if (iid == IID_IUnknown || iid == IID_IArchiveOpenCallback) {
    *object = static_cast<IArchiveOpenCallback*>(this);
  } else if (iid == IID_ICryptoGetTextPassword) {
    *object = static_cast<ICryptoGetTextPassword*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CArchiveOpenCallback::AddRef() noexcept {
  return static_cast<ULONG>(::InterlockedIncrement(&references_));
}

STDMETHODIMP_(ULONG) CArchiveOpenCallback::Release() noexcept {
  LONG left = ::InterlockedDecrement(&references_);
  // Once the creator's initial reference and every reference handed out are released, the object
  // deletes itself.
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

STDMETHODIMP CArchiveOpenCallback::SetTotal(const UInt64*, const UInt64*) noexcept { return S_OK; }
STDMETHODIMP CArchiveOpenCallback::SetCompleted(const UInt64*, const UInt64*) noexcept { return S_OK; }
STDMETHODIMP CArchiveOpenCallback::CryptoGetTextPassword(BSTR*) noexcept { return E_ABORT; }

// --- CArchiveExtractCallback ---

CArchiveExtractCallback::CArchiveExtractCallback(IInArchive* archive, const std::wstring& outputFolder, bool listOnly)
    : archive_(archive), outputFolder_(outputFolder), listOnly_(listOnly) {
  // Ensures one trailing backslash: "C:\out" becomes "C:\out\", "C:\out\" stays as it is, and an
  // empty folder becomes a lone "\".
  if (outputFolder_.empty() || outputFolder_.back() != L'\\') outputFolder_.push_back(L'\\');
}

// An output still open here (extraction stopped between GetStream and SetOperationResult) is
// closed and released.
CArchiveExtractCallback::~CArchiveExtractCallback() { CloseOutput(); }

STDMETHODIMP CArchiveExtractCallback::QueryInterface(REFIID iid, void** object) noexcept {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid == IID_IUnknown || iid == IID_IProgress || iid == IID_IArchiveExtractCallback) {
    *object = static_cast<IArchiveExtractCallback*>(this);
  } else if (iid == IID_ICryptoGetTextPassword) {
    *object = static_cast<ICryptoGetTextPassword*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CArchiveExtractCallback::AddRef() noexcept {
  return static_cast<ULONG>(::InterlockedIncrement(&references_));
}

STDMETHODIMP_(ULONG) CArchiveExtractCallback::Release() noexcept {
  LONG left = ::InterlockedDecrement(&references_);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

STDMETHODIMP CArchiveExtractCallback::SetTotal(UInt64) noexcept { return S_OK; }
STDMETHODIMP CArchiveExtractCallback::SetCompleted(const UInt64*) noexcept { return S_OK; }
STDMETHODIMP CArchiveExtractCallback::CryptoGetTextPassword(BSTR*) noexcept { return E_ABORT; }

// Drops only this callback's reference; the library holds its own from the AddRef in GetStream.
// Does nothing when no file is open.
void CArchiveExtractCallback::CloseOutput() {
  if (!output_) return;
  output_->Close();
  output_->Release();
  output_ = nullptr;
}

// Attributes, folder flag, modification time and size of the current item; a property of an
// unexpected type means the item cannot be trusted.
HRESULT CArchiveExtractCallback::ReadItem(UInt32 index) {
  // Each property has its own holder, so an early E_FAIL still clears the ones already read;
  // VT_EMPTY leaves the matching "defined" flag false.
  ItemProperty attributes;
  if (archive_->GetProperty(index, kpidAttrib, attributes.get()) != S_OK) return E_FAIL;
  if ((*attributes).vt == VT_UI4) {
    attributes_ = (*attributes).ulVal;
    attributesDefined_ = true;
  } else if ((*attributes).vt != VT_EMPTY) {
    return E_FAIL;
  }
  ItemProperty folder;
  if (archive_->GetProperty(index, kpidIsDir, folder.get()) != S_OK) return E_FAIL;
  if ((*folder).vt == VT_BOOL) {
    isFolder_ = (*folder).boolVal != VARIANT_FALSE;
  } else if ((*folder).vt != VT_EMPTY) {
    return E_FAIL;
  }
  ItemProperty modified;
  if (archive_->GetProperty(index, kpidMTime, modified.get()) != S_OK) return E_FAIL;
  if ((*modified).vt == VT_FILETIME) {
    modified_ = (*modified).filetime;
    modifiedDefined_ = true;
  } else if ((*modified).vt != VT_EMPTY) {
    return E_FAIL;
  }
  ItemProperty size;
  // The size is only checked for type; its value is not kept.
  if (archive_->GetProperty(index, kpidSize, size.get()) != S_OK) return E_FAIL;
  switch ((*size).vt) {
    case VT_EMPTY: case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: break;
    default: return E_FAIL;
  }
  return S_OK;
}

HRESULT CArchiveExtractCallback::OpenOutput() {
  // Create uses CREATE_NEW and would fail on an existing file, so an earlier copy is removed
  // first; failure aborts the whole extraction.
  if (::GetFileAttributesW(fullPath_.c_str()) != INVALID_FILE_ATTRIBUTES && !DeleteExisting(fullPath_)) {
    LogError(L"7zip can not delete output file: %s", fullPath_.c_str());
    return E_ABORT;
  }
  // The new stream holds one reference; on success it becomes output_'s, on failure Release
  // deletes the stream.
  auto* stream = new COutFileStream();
  if (!stream->Create(fullPath_)) {
    stream->Release();
    LogError(L"7zip can not open output file: %s", fullPath_.c_str());
    return E_ABORT;
  }
  output_ = stream;
  return S_OK;
}

STDMETHODIMP CArchiveExtractCallback::GetStream(UInt32 index, ISequentialOutStream** outStream,
                                                Int32 askExtractMode) noexcept {
  if (!outStream) return E_POINTER;
  *outStream = nullptr;
  // Clears everything left from the previous item, so for instance a folder flag or path cannot
  // carry over to this item.
  CloseOutput();
  itemPath_.clear();
  fullPath_.clear();
  attributesDefined_ = modifiedDefined_ = isFolder_ = false;

  ItemProperty path;
  if (archive_->GetProperty(index, kpidPath, path.get()) != S_OK) return E_FAIL;
  // An item with no path gets a placeholder name so it can still be checked and logged.
  if ((*path).vt == VT_EMPTY) {
    itemPath_ = L"[Content]";
  } else if ((*path).vt == VT_BSTR && (*path).bstrVal) {
    itemPath_ = ToBackslashes(std::wstring((*path).bstrVal, ::SysStringLen((*path).bstrVal)));
  } else {
    return E_FAIL;
  }
  // For test or skip requests only the path is recorded and no stream is given, so nothing is
  // written.
  if (askExtractMode != NArchive::NExtract::NAskMode::kExtract) return S_OK;
  HRESULT result = ReadItem(index);
  if (result != S_OK) return result;

  // In list mode only the name check runs, since no target path is needed; the refused flag makes
  // SevenZipArchive fail even a listing.
  if (!IsSafeEntryName(itemPath_) || (!listOnly_ && !ResolveEntryTarget(outputFolder_, itemPath_, fullPath_))) {
    LogError(L"unsafe archive entry refused: %s", itemPath_.c_str());
    refusedUnsafeItem_ = true;
    return E_ABORT;
  }

  // Root items need the output folder itself, which the caller may not have created.
  if (!listOnly_) CreateFolderTree(fullPath_.substr(0, fullPath_.rfind(L'\\')));
  // "app\bin\x.dll" has parent "app\bin", which holds a backslash and is skipped; "app\x.dll"
  // records "app"; a root item like "x.dll" records nothing.
  size_t slash = itemPath_.rfind(L'\\');
  if (slash != std::wstring::npos) {
    std::wstring parent = itemPath_.substr(0, slash);
    if (parent.find(L'\\') == std::wstring::npos &&
        std::find(topFolders_.begin(), topFolders_.end(), parent) == topFolders_.end()) {
      topFolders_.push_back(parent);
      // Returning E_ABORT ends the library's extraction at once; SevenZipArchive still treats the
      // listing as done because no item was refused.
      if (listOnly_) return E_ABORT;  // the first such folder is all a listing asks for
    }
  }
  if (listOnly_) return S_OK;

  // A folder is created here and gets no stream, so the library writes no data for it.
  if (isFolder_) {
    CreateFolderTree(fullPath_);
    return S_OK;
  }
  result = OpenOutput();
  if (result != S_OK) return result;
  // The library gets its own reference while output_ keeps this callback's.
  output_->AddRef();
  *outStream = output_;
  return S_OK;
}

STDMETHODIMP CArchiveExtractCallback::PrepareOperation(Int32 askExtractMode) noexcept {
  // Remembered so that attributes are applied only to items that were really extracted.
  extractMode_ = askExtractMode == NArchive::NExtract::NAskMode::kExtract;
  return S_OK;
}

STDMETHODIMP CArchiveExtractCallback::SetOperationResult(Int32 opRes) noexcept {
  // Every result other than kOK is counted; SevenZipArchive fails a non-listing extraction when
  // the count is above zero.
  if (opRes != NArchive::NExtract::NOperationResult::kOK) {
    ++errorCount_;
    const wchar_t* text = OperationResultText(opRes);
    if (text) {
      LogError(L"7zip Error : %s", text);
    } else {
      LogError(L"7zip Error #: %d", static_cast<int>(opRes));
    }
  }
  if (output_) {
    // The time is set through the open handle, so it must happen before Close; a close failure is
    // returned only after the stream is released.
    if (modifiedDefined_) output_->SetModificationTime(modified_);
    HRESULT closed = output_->Close();
    output_->Release();
    output_ = nullptr;
    if (closed != S_OK) return closed;
  }
  // Example: 0x81A48020 is at least 0x10000000, so it is masked to 0x0020; a value like 0x20 is
  // used as it is.
  if (extractMode_ && attributesDefined_ && !listOnly_ && !fullPath_.empty()) {
    // Values from Unix archivers carry the mode in the high word; only the Windows bits count.
    DWORD attributes = attributes_ >= 0x10000000 ? (attributes_ & 0x3FFF) : attributes_;
    ::SetFileAttributesW(fullPath_.c_str(), attributes);
  }
  return S_OK;
}
