/*
 * Loads a 32-bit x86 DLL from a byte buffer. Load runs Map, Relocate, ResolveImports,
 * ProtectSections and Initialise in that order and stops at the first failure. Each step relies on
 * the previous ones: Map sets base_, imageSize_ and headers_; imports are written while pages are
 * still writable; the entry point runs only after the final page rights are set. Every read of the
 * mapped image goes through At or TextAt, which bound it by imageSize_.
 */
#include "archive/MemoryModule.h"

#include <cstring>

#include "common/TextConvert.h"

namespace {

using DllEntry = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);

// Far beyond any library the program carries; refuses absurd sizes before allocating.
constexpr DWORD kMaxImageSize = 256u * 1024 * 1024;
constexpr WORD kMaxSections = 96;

bool Fail(std::wstring* error, const std::wstring& text) {
  if (error) *error = text;
  return false;
}

// Compares without adding offset and length, so a huge value cannot wrap around: offset 0xFFFFFFF0
// with length 0x20 and limit 0x1000 fails the first test.
bool Within(ULONGLONG offset, ULONGLONG length, ULONGLONG limit) { return offset <= limit && length <= limit - offset; }

// There is no write-only protection, so write without read still maps to a readable page. Read
// plus execute gives PAGE_EXECUTE_READ, and no flags at all give PAGE_NOACCESS.
DWORD ProtectionFor(DWORD characteristics) {
  bool execute = (characteristics & IMAGE_SCN_MEM_EXECUTE) != 0;
  bool read = (characteristics & IMAGE_SCN_MEM_READ) != 0;
  bool write = (characteristics & IMAGE_SCN_MEM_WRITE) != 0;
  if (execute) {
    if (write) return PAGE_EXECUTE_READWRITE;
    return read ? PAGE_EXECUTE_READ : PAGE_EXECUTE;
  }
  if (write) return PAGE_READWRITE;
  return read ? PAGE_READONLY : PAGE_NOACCESS;
}

// Bytes of a section in memory: its virtual size, or its raw size for linkers that leave the
// virtual size 0.
DWORD SectionExtent(const IMAGE_SECTION_HEADER& section) {
  return section.Misc.VirtualSize != 0 ? section.Misc.VirtualSize : section.SizeOfRawData;
}

}  // namespace

std::unique_ptr<MemoryModule> MemoryModule::Load(const void* image, size_t size, std::wstring* error) {
  if (!image) {
    Fail(error, L"no image");
    return nullptr;
  }
  // On a failed step the partly built module is destroyed here. attached_ is still false then, so
  // its destructor only frees the imports loaded so far and the memory.
  std::unique_ptr<MemoryModule> module(new MemoryModule());
  if (!module->Map(static_cast<const unsigned char*>(image), size, error) || !module->Relocate(error) ||
      !module->ResolveImports(error) || !module->ProtectSections(error) || !module->Initialise(error)) {
    return nullptr;
  }
  return module;
}

// Undoes Initialise in reverse order, TLS callbacks before DllMain, and only for a module whose
// attach succeeded.
MemoryModule::~MemoryModule() {
  if (attached_) {
    NotifyTls(DLL_PROCESS_DETACH);
    auto entry = reinterpret_cast<DllEntry>(base_ + headers_->OptionalHeader.AddressOfEntryPoint);
    entry(reinterpret_cast<HINSTANCE>(base_), DLL_PROCESS_DETACH, nullptr);
  }
  // Modules are freed in the reverse of the order they were loaded.
  for (auto it = imports_.rbegin(); it != imports_.rend(); ++it) ::FreeLibrary(*it);
  if (base_) ::VirtualFree(base_, 0, MEM_RELEASE);
}

unsigned char* MemoryModule::At(DWORD rva, DWORD length) const {
  return Within(rva, length, imageSize_) ? base_ + rva : nullptr;
}

const char* MemoryModule::TextAt(DWORD rva) const {
  if (rva >= imageSize_) return nullptr;
  // The search for the terminating NUL stops at the image's end, so an unterminated name yields
  // null.
  const void* end = std::memchr(base_ + rva, 0, imageSize_ - rva);
  return end ? reinterpret_cast<const char*>(base_ + rva) : nullptr;
}

const IMAGE_DATA_DIRECTORY& MemoryModule::Directory(int index) const {
  static const IMAGE_DATA_DIRECTORY kEmpty = {0, 0};
  const IMAGE_OPTIONAL_HEADER32& optional = headers_->OptionalHeader;
  // Directories past the image's count come back with size 0, which every caller treats as absent.
  if (static_cast<DWORD>(index) >= optional.NumberOfRvaAndSizes) return kEmpty;
  return optional.DataDirectory[index];
}

bool MemoryModule::Map(const unsigned char* image, size_t size, std::wstring* error) {
  if (size < sizeof(IMAGE_DOS_HEADER)) return Fail(error, L"image too small");
  IMAGE_DOS_HEADER dos;
  // Headers are copied into locals rather than read in place, because the buffer has no alignment
  // guarantee.
  std::memcpy(&dos, image, sizeof(dos));
  if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew <= 0) return Fail(error, L"no DOS header");
  DWORD ntOffset = static_cast<DWORD>(dos.e_lfanew);
  if (!Within(ntOffset, sizeof(IMAGE_NT_HEADERS32), size)) return Fail(error, L"NT headers outside the image");
  IMAGE_NT_HEADERS32 nt;
  std::memcpy(&nt, image + ntOffset, sizeof(nt));
  const IMAGE_OPTIONAL_HEADER32& optional = nt.OptionalHeader;
  if (nt.Signature != IMAGE_NT_SIGNATURE || nt.FileHeader.Machine != IMAGE_FILE_MACHINE_I386 ||
      optional.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    return Fail(error, L"not a 32-bit x86 image");
  }
  if (!(nt.FileHeader.Characteristics & IMAGE_FILE_DLL)) return Fail(error, L"not a DLL");
  DWORD directories = optional.NumberOfRvaAndSizes < IMAGE_NUMBEROF_DIRECTORY_ENTRIES
                          ? optional.NumberOfRvaAndSizes
                          : IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
  // The optional header must be large enough to hold every data directory it claims, up to the 16
  // the structure has.
  if (nt.FileHeader.SizeOfOptionalHeader <
      offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) + directories * sizeof(IMAGE_DATA_DIRECTORY)) {
    return Fail(error, L"optional header too small");
  }
  WORD sectionCount = nt.FileHeader.NumberOfSections;
  if (sectionCount == 0 || sectionCount > kMaxSections) return Fail(error, L"bad section count");
  DWORD sectionTable = ntOffset + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) + nt.FileHeader.SizeOfOptionalHeader;
  DWORD headersEnd = sectionTable + sectionCount * sizeof(IMAGE_SECTION_HEADER);
  // SizeOfHeaders must cover the section table and lie within both the buffer and the image. That
  // keeps the section table read below, and the header copy into base_, in bounds.
  if (optional.SizeOfImage == 0 || optional.SizeOfImage > kMaxImageSize || optional.SectionAlignment == 0 ||
      optional.SizeOfHeaders < headersEnd || optional.SizeOfHeaders > optional.SizeOfImage ||
      optional.SizeOfHeaders > size) {
    return Fail(error, L"bad image layout");
  }

  const auto* sections = reinterpret_cast<const IMAGE_SECTION_HEADER*>(image + sectionTable);
  for (WORD i = 0; i < sectionCount; ++i) {
    IMAGE_SECTION_HEADER section;
    std::memcpy(&section, &sections[i], sizeof(section));
    DWORD extent = SectionExtent(section);
    // Only bytes that are both in the file and in the section are copied. A VirtualSize of 0x1200
    // with a file-aligned SizeOfRawData of 0x1400 copies 0x1200 bytes.
    DWORD raw = section.SizeOfRawData < extent ? section.SizeOfRawData : extent;
    // Sections may not overlap the headers, and their file bytes must lie inside the buffer.
    if (!Within(section.VirtualAddress, extent, optional.SizeOfImage) || section.VirtualAddress < optional.SizeOfHeaders ||
        (raw != 0 && !Within(section.PointerToRawData, raw, size))) {
      return Fail(error, FormatWide(L"section %d outside the image", static_cast<int>(i)));
    }
  }

  // The preferred base spares the relocation pass; any other address works as well.
  base_ = static_cast<unsigned char*>(::VirtualAlloc(reinterpret_cast<void*>(static_cast<ULONG_PTR>(optional.ImageBase)),
                                                     optional.SizeOfImage, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  // Another module may already occupy the preferred base; the image then goes anywhere and
  // Relocate moves it.
  if (!base_) {
    base_ = static_cast<unsigned char*>(
        ::VirtualAlloc(nullptr, optional.SizeOfImage, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  }
  if (!base_) return Fail(error, FormatWide(L"cannot reserve %u bytes", optional.SizeOfImage));
  imageSize_ = optional.SizeOfImage;

  std::memcpy(base_, image, optional.SizeOfHeaders);
  for (WORD i = 0; i < sectionCount; ++i) {
    IMAGE_SECTION_HEADER section;
    std::memcpy(&section, &sections[i], sizeof(section));
    DWORD extent = SectionExtent(section);
    DWORD raw = section.SizeOfRawData < extent ? section.SizeOfRawData : extent;
    // The rest of the section stays zero, as VirtualAlloc hands it out.
    if (raw != 0) std::memcpy(base_ + section.VirtualAddress, image + section.PointerToRawData, raw);
  }
  // From here on, headers are read from the mapped copy, whose page rights ProtectSections later
  // makes read-only.
  headers_ = reinterpret_cast<IMAGE_NT_HEADERS32*>(base_ + ntOffset);
  return true;
}

bool MemoryModule::Relocate(std::wstring* error) {
  // The distance between the actual base and the preferred one. With base 0x10230000 and ImageBase
  // 0x10000000 the delta is 0x230000, and every absolute address in the image moves by that much.
  LONG_PTR delta = reinterpret_cast<LONG_PTR>(base_) - static_cast<LONG_PTR>(headers_->OptionalHeader.ImageBase);
  if (delta == 0) return true;
  const IMAGE_DATA_DIRECTORY& directory = Directory(IMAGE_DIRECTORY_ENTRY_BASERELOC);
  // An image with no relocations can only run at its preferred base.
  if ((headers_->FileHeader.Characteristics & IMAGE_FILE_RELOCS_STRIPPED) || directory.Size == 0) {
    return Fail(error, L"image cannot be moved from its preferred base");
  }
  if (!At(directory.VirtualAddress, directory.Size)) return Fail(error, L"relocations outside the image");
  DWORD offset = 0;
  // The loop requires a full block header to remain. A zeroed header ends the table early, as some
  // linkers pad it.
  while (directory.Size - offset >= sizeof(IMAGE_BASE_RELOCATION)) {
    IMAGE_BASE_RELOCATION block;
    std::memcpy(&block, At(directory.VirtualAddress + offset, sizeof(block)), sizeof(block));
    if (block.SizeOfBlock == 0 && block.VirtualAddress == 0) break;
    // Each block must fit in what remains of the directory, and the directory was checked against
    // the image above, so its entries need no further bounds check.
    if (block.SizeOfBlock < sizeof(block) || block.SizeOfBlock > directory.Size - offset) {
      return Fail(error, L"bad relocation block");
    }
    const unsigned char* entries = At(directory.VirtualAddress + offset + sizeof(block), 0);
    // Entries are 16 bits each: a SizeOfBlock of 0x10 holds (0x10 − 8) / 2 = 4 entries.
    DWORD count = (block.SizeOfBlock - sizeof(block)) / sizeof(WORD);
    for (DWORD i = 0; i < count; ++i) {
      WORD entry;
      std::memcpy(&entry, entries + i * sizeof(WORD), sizeof(entry));
      // The top 4 bits give the type and the low 12 bits an offset into the block's page. Entry
      // 0x3A24 is type 3 (HIGHLOW) at block.VirtualAddress + 0xA24. Type 0 only pads a block.
      int type = entry >> 12;
      DWORD rva = block.VirtualAddress + (entry & 0x0FFF);
      if (type == IMAGE_REL_BASED_ABSOLUTE) continue;
      if (type == IMAGE_REL_BASED_HIGHLOW) {
        unsigned char* target = At(rva, sizeof(DWORD));
        if (!target) return Fail(error, L"relocation outside the image");
        DWORD value;
        std::memcpy(&value, target, sizeof(value));
        value += static_cast<DWORD>(delta);
        std::memcpy(target, &value, sizeof(value));
      } else if (type == IMAGE_REL_BASED_HIGH || type == IMAGE_REL_BASED_LOW) {
        unsigned char* target = At(rva, sizeof(WORD));
        if (!target) return Fail(error, L"relocation outside the image");
        WORD value;
        std::memcpy(&value, target, sizeof(value));
        // HIGH adds the upper half of the delta and LOW the lower half. With delta 0x230000 that
        // is 0x0023 and 0 respectively.
        value = static_cast<WORD>(value + (type == IMAGE_REL_BASED_HIGH ? HIWORD(delta) : LOWORD(delta)));
        std::memcpy(target, &value, sizeof(value));
      } else {
        return Fail(error, FormatWide(L"unsupported relocation type %d", type));
      }
    }
    offset += block.SizeOfBlock;
  }
  return true;
}

bool MemoryModule::ResolveImports(std::wstring* error) {
  const IMAGE_DATA_DIRECTORY& directory = Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
  if (directory.Size == 0) return true;
  // Descriptors are read one by one until one with a zero Name ends the table. Each one is
  // bounds-checked, because the directory's size is not trusted.
  for (DWORD index = 0;; ++index) {
    const unsigned char* slot = At(directory.VirtualAddress + index * sizeof(IMAGE_IMPORT_DESCRIPTOR),
                                   sizeof(IMAGE_IMPORT_DESCRIPTOR));
    if (!slot) return Fail(error, L"import table outside the image");
    IMAGE_IMPORT_DESCRIPTOR descriptor;
    std::memcpy(&descriptor, slot, sizeof(descriptor));
    if (descriptor.Name == 0) break;
    const char* moduleName = TextAt(descriptor.Name);
    if (!moduleName) return Fail(error, L"import name outside the image");
    HMODULE module = ::LoadLibraryA(moduleName);
    if (!module) return Fail(error, L"cannot load " + AnsiToWide(moduleName));
    // The module is recorded at once, so it is freed by the destructor even when a later import
    // fails.
    imports_.push_back(module);

    // Lookups come from the name table when the image has one, and otherwise from the address
    // table itself. Entry i is read before slot i is overwritten, so sharing one table still
    // works.
    DWORD lookup = descriptor.OriginalFirstThunk != 0 ? descriptor.OriginalFirstThunk : descriptor.FirstThunk;
    for (DWORD i = 0;; ++i) {
      unsigned char* lookupSlot = At(lookup + i * sizeof(DWORD), sizeof(DWORD));
      unsigned char* addressSlot = At(descriptor.FirstThunk + i * sizeof(DWORD), sizeof(DWORD));
      if (!lookupSlot || !addressSlot) return Fail(error, L"import thunks outside the image");
      DWORD thunk;
      std::memcpy(&thunk, lookupSlot, sizeof(thunk));
      if (thunk == 0) break;
      FARPROC function = nullptr;
      std::wstring what;
      // With the top bit set, the low 16 bits are an ordinal: thunk 0x80000005 asks for ordinal 5,
      // reported as "#5".
      if (IMAGE_SNAP_BY_ORDINAL32(thunk)) {
        function = ::GetProcAddress(module, MAKEINTRESOURCEA(IMAGE_ORDINAL32(thunk)));
        what = FormatWide(L"#%u", static_cast<unsigned>(IMAGE_ORDINAL32(thunk)));
      } else {
        // Otherwise the thunk is the RVA of a 2-byte hint followed by the name.
        const char* functionName = TextAt(thunk + offsetof(IMAGE_IMPORT_BY_NAME, Name));
        if (!functionName) return Fail(error, L"import name outside the image");
        function = ::GetProcAddress(module, functionName);
        what = AnsiToWide(functionName);
      }
      if (!function) return Fail(error, AnsiToWide(moduleName) + L" lacks " + what);
      // The slot holds a 32-bit address, as a 32-bit image's import table does.
      DWORD address = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(function));
      std::memcpy(addressSlot, &address, sizeof(address));
    }
  }
  return true;
}

bool MemoryModule::ProtectSections(std::wstring* error) {
  SYSTEM_INFO system;
  ::GetSystemInfo(&system);
  const DWORD page = system.dwPageSize;
  // Rounded up: an image of 0x5200 bytes with 0x1000-byte pages spans 6 pages.
  const DWORD pages = (imageSize_ + page - 1) / page;
  // Sections may share a page when their alignment is below the page size: such a page gets
  // the union of their rights.
  std::vector<DWORD> rights(pages, 0);
  // The header pages are readable only. Pages that no section covers keep 0 and become
  // PAGE_NOACCESS.
  for (DWORD p = 0; p * page < headers_->OptionalHeader.SizeOfHeaders; ++p) rights[p] |= IMAGE_SCN_MEM_READ;
  const auto* sections = IMAGE_FIRST_SECTION(headers_);
  for (WORD i = 0; i < headers_->FileHeader.NumberOfSections; ++i) {
    DWORD extent = SectionExtent(sections[i]);
    if (extent == 0) continue;
    DWORD first = sections[i].VirtualAddress / page;
    DWORD last = (sections[i].VirtualAddress + extent - 1) / page;
    DWORD flags = sections[i].Characteristics & (IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_WRITE);
    // Pages past the image's end are skipped, since a section's extent may reach beyond the last
    // whole page.
    for (DWORD p = first; p <= last && p < pages; ++p) rights[p] |= flags;
  }
  // Runs of pages with equal rights share one VirtualProtect call: rights R, RX, RX, RW take three
  // calls.
  for (DWORD p = 0; p < pages;) {
    DWORD end = p;
    while (end < pages && rights[end] == rights[p]) ++end;
    DWORD old = 0;
    if (!::VirtualProtect(base_ + p * page, (end - p) * page, ProtectionFor(rights[p]), &old)) {
      return Fail(error, FormatWide(L"cannot protect the image, error %d", static_cast<int>(::GetLastError())));
    }
    p = end;
  }
  ::FlushInstructionCache(::GetCurrentProcess(), base_, imageSize_);
  return true;
}

void MemoryModule::NotifyTls(DWORD reason) {
  const IMAGE_DATA_DIRECTORY& directory = Directory(IMAGE_DIRECTORY_ENTRY_TLS);
  if (directory.Size == 0) return;
  const unsigned char* slot = At(directory.VirtualAddress, sizeof(IMAGE_TLS_DIRECTORY32));
  if (!slot) return;
  IMAGE_TLS_DIRECTORY32 tls;
  std::memcpy(&tls, slot, sizeof(tls));
  if (tls.AddressOfCallBacks == 0) return;
  // Callback addresses are absolute and were already moved by Relocate, so subtracting the actual
  // base turns them into RVAs for At.
  const DWORD imageBase = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(base_));
  for (DWORD i = 0;; ++i) {
    const unsigned char* entry = At(tls.AddressOfCallBacks - imageBase + i * sizeof(DWORD), sizeof(DWORD));
    if (!entry) return;
    DWORD callback;
    std::memcpy(&callback, entry, sizeof(callback));
    // The callback array ends at a zero entry. A callback outside the image also stops the walk
    // rather than being called.
    if (callback == 0 || !At(callback - imageBase, 1)) return;
    auto function = reinterpret_cast<PIMAGE_TLS_CALLBACK>(static_cast<ULONG_PTR>(callback));
    function(base_, reason, nullptr);
  }
}

bool MemoryModule::Initialise(std::wstring* error) {
  DWORD entryPoint = headers_->OptionalHeader.AddressOfEntryPoint;
  if (entryPoint == 0) return Fail(error, L"no entry point");
  if (!At(entryPoint, 1)) return Fail(error, L"entry point outside the image");
  // TLS callbacks run before DllMain, as under the system loader.
  NotifyTls(DLL_PROCESS_ATTACH);
  auto entry = reinterpret_cast<DllEntry>(base_ + entryPoint);
  if (!entry(reinterpret_cast<HINSTANCE>(base_), DLL_PROCESS_ATTACH, nullptr)) {
    // As the system loader does: a refused attach is followed by a detach so the library can
    // undo what it began.
    NotifyTls(DLL_PROCESS_DETACH);
    entry(reinterpret_cast<HINSTANCE>(base_), DLL_PROCESS_DETACH, nullptr);
    return Fail(error, L"DllMain refused to attach");
  }
  // Set only after a successful attach, so the destructor never detaches a library that refused or
  // never ran.
  attached_ = true;
  return true;
}

FARPROC MemoryModule::GetExport(const char* name) const {
  const IMAGE_DATA_DIRECTORY& directory = Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
  if (!name || directory.Size == 0) return nullptr;
  const unsigned char* slot = At(directory.VirtualAddress, sizeof(IMAGE_EXPORT_DIRECTORY));
  if (!slot) return nullptr;
  IMAGE_EXPORT_DIRECTORY exports;
  std::memcpy(&exports, slot, sizeof(exports));
  // Capping the counts at a quarter of the image size keeps the byte lengths below from
  // overflowing a DWORD. An image of 0x10000 bytes allows at most 0x4000 entries.
  if (exports.NumberOfNames > imageSize_ / sizeof(DWORD) || exports.NumberOfFunctions > imageSize_ / sizeof(DWORD)) {
    return nullptr;
  }
  const unsigned char* names = At(exports.AddressOfNames, exports.NumberOfNames * sizeof(DWORD));
  const unsigned char* ordinals = At(exports.AddressOfNameOrdinals, exports.NumberOfNames * sizeof(WORD));
  const unsigned char* functions = At(exports.AddressOfFunctions, exports.NumberOfFunctions * sizeof(DWORD));
  if (!names || !ordinals || !functions) return nullptr;
  // Linear search by name. The matching position gives an index into the function table through
  // the ordinal table.
  for (DWORD i = 0; i < exports.NumberOfNames; ++i) {
    DWORD nameRva;
    std::memcpy(&nameRva, names + i * sizeof(DWORD), sizeof(nameRva));
    const char* exported = TextAt(nameRva);
    if (!exported || std::strcmp(exported, name) != 0) continue;
    WORD index;
    std::memcpy(&index, ordinals + i * sizeof(WORD), sizeof(index));
    // An index past the function table is treated as not exported.
    if (index >= exports.NumberOfFunctions) return nullptr;
    DWORD rva;
    std::memcpy(&rva, functions + index * sizeof(DWORD), sizeof(rva));
    // An address inside the export directory is a forwarder text ("OTHER.Function").
    bool forwarded = rva >= directory.VirtualAddress && rva - directory.VirtualAddress < directory.Size;
    if (rva == 0 || forwarded || !At(rva, 1)) return nullptr;
    return reinterpret_cast<FARPROC>(base_ + rva);
  }
  return nullptr;
}
