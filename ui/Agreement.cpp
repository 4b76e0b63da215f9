/*
 * Unpacks a licence agreement from a zip archive that is already in memory, such as a locked
 * "EULA" resource, without touching the disk. ExtractAgreementRtf gives minizip a table of
 * callbacks that read through a MemoryArchive cursor instead of a file. ReadFirstEntry then
 * inflates the first entry into a string, and the result is kept only if it starts with the RTF
 * signature. AgreementResourceId picks the resource, and LoadAgreementRtf locks it and passes its
 * bytes on.
 */
#include "ui/Agreement.h"

#include <minizip/unzip.h>

#include <cstring>

#include "common/StringTable.h"

namespace {

// The viewer's text limit; a larger document cannot be an agreement of ours.
constexpr uLong kMaxDocumentBytes = 16 * 1024 * 1024;

// The cursor shared by every callback, reached as the stream that OpenMemory returns; pos never
// passes size, because SeekMemory rejects targets past the end and ReadMemory clamps.
struct MemoryArchive {
  const unsigned char* data = nullptr;
  ZPOS64_T size = 0;
  ZPOS64_T pos = 0;
};

// Refuses any write mode, which keeps the archive read-only; a read mode yields the MemoryArchive
// itself.
voidpf ZCALLBACK OpenMemory(voidpf opaque, const void*, int mode) {
  if (mode & ZLIB_FILEFUNC_MODE_WRITE) return nullptr;
  return opaque;
}

// Reads stop at the end: with 10 bytes left and 64 asked, 10 are copied and returned.
uLong ZCALLBACK ReadMemory(voidpf, voidpf stream, void* buf, uLong size) {
  auto* archive = static_cast<MemoryArchive*>(stream);
  ZPOS64_T left = archive->size - archive->pos;
  uLong count = size < left ? size : static_cast<uLong>(left);
  memcpy(buf, archive->data + archive->pos, count);
  archive->pos += count;
  return count;
}

uLong ZCALLBACK WriteMemory(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK TellMemory(voidpf, voidpf stream) { return static_cast<MemoryArchive*>(stream)->pos; }

long ZCALLBACK SeekMemory(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* archive = static_cast<MemoryArchive*>(stream);
  ZPOS64_T base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = archive->pos; break;
    case ZLIB_FILEFUNC_SEEK_END: base = archive->size; break;
    default: return -1;
  }
  // Written as offset > size - base so the test cannot overflow; for example, with size 100 and
  // pos 90, SEEK_CUR by 20 fails and by 10 lands at 100.
  if (offset > archive->size - base) return -1;
  archive->pos = base + offset;
  return 0;
}

int ZCALLBACK CloseMemory(voidpf, voidpf) { return 0; }
int ZCALLBACK ErrorMemory(voidpf, voidpf) { return 0; }

bool ReadFirstEntry(unzFile zip, std::string& content) {
  if (unzGoToFirstFile(zip) != UNZ_OK) return false;
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
  // An empty entry or one over the limit is refused before a buffer of its declared size is
  // allocated.
  if (info.uncompressed_size == 0 || info.uncompressed_size > kMaxDocumentBytes) return false;
  if (unzOpenCurrentFile(zip) != UNZ_OK) return false;
  std::string data(static_cast<size_t>(info.uncompressed_size), '\0');
  int read = unzReadCurrentFile(zip, &data[0], static_cast<unsigned>(data.size()));
  // Closing checks the entry's CRC; a mismatch means a damaged document.
  int closed = unzCloseCurrentFile(zip);
  if (read != static_cast<int>(data.size()) || closed != UNZ_OK) return false;
  content.swap(data);
  return true;
}

}  // namespace

UINT AgreementResourceId(LANGID languageId) {
  switch (languageId) {
    case 0x0409: return 297;
    case 0x0407: return 298;
    case 0x0C0A: return 300;
    case 0x040C: return 301;
    case 0x0410: return 302;
    case 0x0411: return 303;
    case 0x0412: return 304;
    case 0x0013: return 305;
    case 0x0415: return 306;
    case 0x041D: return 307;
    case 0x0804: return 308;
    case 0x0404: return 309;
    case 0x0416: return 310;
    case 0x0419: return 311;
    default: return 297;  // Turkish among them: it shows the English agreement
  }
}

bool LoadAgreementRtf(UINT resourceId, std::string& rtf) {
  HMODULE module = StringResourceModule();
  HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(resourceId), L"EULA");
  if (!info) return false;
  HGLOBAL loaded = LoadResource(module, info);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  DWORD size = SizeofResource(module, info);
  if (!data) return false;
  return ExtractAgreementRtf(data, size, rtf);
}

bool ExtractAgreementRtf(const void* data, size_t size, std::string& rtf) {
  if (!data || size == 0) return false;
  MemoryArchive archive;
  archive.data = static_cast<const unsigned char*>(data);
  archive.size = size;
  zlib_filefunc64_def io{};
  io.zopen64_file = OpenMemory;
  io.zread_file = ReadMemory;
  io.zwrite_file = WriteMemory;
  io.ztell64_file = TellMemory;
  io.zseek64_file = SeekMemory;
  io.zclose_file = CloseMemory;
  io.zerror_file = ErrorMemory;
  io.opaque = &archive;
  // The name is never opened: OpenMemory ignores it and returns the archive.
  unzFile zip = unzOpen2_64("agreement.zip", &io);
  if (!zip) return false;
  std::string content;
  bool ok = ReadFirstEntry(zip, content);
  unzClose(zip);
  // The content holds at least one byte here, so compare(0, 5, …) is well defined, and a shorter
  // text simply fails to match.
  if (!ok || content.compare(0, 5, "{\\rtf") != 0) return false;
  rtf.swap(content);
  return true;
}
