/*
 * Tests a loader that maps a library image from memory instead of from disk. The image is the one
 * carried in the program's resources. One test loads it twice, checks that the second copy lands
 * at another base, and calls each copy's CreateObject export to show that relocation and imports
 * worked. The other test corrupts single header fields in copies of the image and expects each
 * load to fail with a message. The helpers read and write DWORDs at file offsets and map RVAs to
 * file offsets so that those fields can be found in the raw image. In both tests an earlier copy
 * stays loaded, so later loads cannot take the preferred base.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

#include "archive/MemoryModule.h"
#include "archive/SevenZipInterfaces.h"
#include "archive/SevenZipLibrary.h"

namespace {

// Gives an empty string when the resource cannot be read, which the size and emptiness assertions
// then catch.
std::string CarriedImage() {
  std::vector<unsigned char> image;
  if (!SevenZipLibraryImage(&image)) return {};
  return std::string(image.begin(), image.end());
}

// memcpy lets the offset be unaligned; the caller must keep offset + 4 within the image.
DWORD ReadDword(const std::string& image, size_t offset) {
  DWORD value = 0;
  std::memcpy(&value, image.data() + offset, sizeof(value));
  return value;
}

void WriteDword(std::string& image, size_t offset, DWORD value) { std::memcpy(&image[offset], &value, sizeof(value)); }

// File offset of an RVA, through the section table of the (unmapped) image.
size_t FileOffsetOf(const std::string& image, DWORD rva) {
  size_t nt = ReadDword(image, offsetof(IMAGE_DOS_HEADER, e_lfanew));
  IMAGE_NT_HEADERS32 headers;
  std::memcpy(&headers, image.data() + nt, sizeof(headers));
  // The section table follows the optional header, whose length is taken from the file header
  // rather than from the struct.
  size_t table = nt + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) + headers.FileHeader.SizeOfOptionalHeader;
  for (WORD i = 0; i < headers.FileHeader.NumberOfSections; ++i) {
    IMAGE_SECTION_HEADER section;
    std::memcpy(&section, image.data() + table + i * sizeof(section), sizeof(section));
    // Only a section's raw bytes are searched, so an RVA in a zero-filled tail has no file offset;
    // for example, VirtualAddress 0x1000 with PointerToRawData 0x400 maps RVA 0x1234 to 0x634.
    if (rva >= section.VirtualAddress && rva < section.VirtualAddress + section.SizeOfRawData) {
      return section.PointerToRawData + (rva - section.VirtualAddress);
    }
  }
  // Callers assert against npos before they write through the result.
  return std::string::npos;
}

size_t NtOffset(const std::string& image) { return ReadDword(image, offsetof(IMAGE_DOS_HEADER, e_lfanew)); }

// Locates a data directory entry using the PE32 optional-header layout; the entry's first DWORD is
// the directory's RVA.
size_t DirectoryOffset(const std::string& image, int index) {
  return NtOffset(image) + offsetof(IMAGE_NT_HEADERS32, OptionalHeader.DataDirectory) +
         index * sizeof(IMAGE_DATA_DIRECTORY);
}

// Creates the zip handler through the module's CreateObject: the library really works.
bool CreatesZipHandler(const MemoryModule& module) {
  auto createObject = reinterpret_cast<SevenZipCreateObject>(module.GetExport("CreateObject"));
  if (!createObject) return false;
  const GUID zip = {0x23170F69, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, 0x01, 0x00, 0x00}};
  IInArchive* archive = nullptr;
  // A failing HRESULT and a null object both count as failure; the object is released at once
  // because only its creation is being checked.
  if (createObject(&zip, &IID_IInArchive, reinterpret_cast<void**>(&archive)) != S_OK || !archive) return false;
  archive->Release();
  return true;
}

TEST(MemoryModuleTest, LoadsTheCarriedLibraryTwiceAtDifferentAddresses) {
  std::string image = CarriedImage();
  ASSERT_GT(image.size(), 500000u) << "the library travels in the resources";
  std::wstring error;
  auto first = MemoryModule::Load(image.data(), image.size(), &error);
  ASSERT_TRUE(first) << error;
  // The first copy holds the preferred base, so the second one must be relocated.
  auto second = MemoryModule::Load(image.data(), image.size(), &error);
  ASSERT_TRUE(second) << error;
  EXPECT_NE(first->base(), second->base());
  EXPECT_TRUE(CreatesZipHandler(*first));
  EXPECT_TRUE(CreatesZipHandler(*second));
  // Unknown and empty export names both give null rather than any address.
  EXPECT_EQ(nullptr, first->GetExport("NoSuchExport"));
  EXPECT_EQ(nullptr, first->GetExport(""));
  second.reset();
  EXPECT_TRUE(CreatesZipHandler(*first)) << "unloading one copy leaves the other intact";
}

TEST(MemoryModuleTest, DamagedImagesAreRefusedWithAReason) {
  const std::string good = CarriedImage();
  ASSERT_FALSE(good.empty());
  std::wstring error;
  // While this copy holds the preferred base, each damaged image must be relocated, so its load
  // reaches the relocation and import code.
  auto occupant = MemoryModule::Load(good.data(), good.size(), &error);  // forces relocation below
  ASSERT_TRUE(occupant) << error;

  struct Damage {
    const char* what;
    std::string image;
  };
  std::vector<Damage> cases;
  cases.push_back({"empty", ""});
  cases.push_back({"truncated headers", good.substr(0, 200)});
  cases.push_back({"truncated sections", good.substr(0, good.size() / 2)});
  {
    std::string image = good;
    // With e_lfanew pointing 8 bytes before the end, too few bytes remain for the NT headers.
    WriteDword(image, offsetof(IMAGE_DOS_HEADER, e_lfanew), static_cast<DWORD>(image.size() - 8));
    cases.push_back({"NT headers past the end", image});
  }
  {
    std::string image = good;
    image[NtOffset(image)] = 'X';
    cases.push_back({"bad signature", image});
  }
  {
    std::string image = good;
    // The terminator in the search makes the match the whole name; offset 10 is its last letter,
    // so the import names a function that does not exist.
    size_t at = image.find(std::string("CloseHandle\0", 12));
    ASSERT_NE(std::string::npos, at);
    image[at + 10] = 'X';
    cases.push_back({"missing imported function", image});
  }
  {
    std::string image = good;
    size_t at = image.find("OLEAUT32.dll");
    ASSERT_NE(std::string::npos, at);
    // The replacement has the same length, so no other offsets move.
    image.replace(at, 12, "NOSUCH42.dll");
    cases.push_back({"missing imported module", image});
  }
  {
    std::string image = good;
    DWORD relocations = ReadDword(image, DirectoryOffset(image, IMAGE_DIRECTORY_ENTRY_BASERELOC));
    size_t block = FileOffsetOf(image, relocations);
    ASSERT_NE(std::string::npos, block);
    // The first relocation block claims a size far beyond its directory.
    WriteDword(image, block + offsetof(IMAGE_BASE_RELOCATION, SizeOfBlock), 0x7FFFFFF0);
    cases.push_back({"relocation block past its directory", image});
  }
  {
    std::string image = good;
    DWORD imports = ReadDword(image, DirectoryOffset(image, IMAGE_DIRECTORY_ENTRY_IMPORT));
    size_t descriptor = FileOffsetOf(image, imports);
    ASSERT_NE(std::string::npos, descriptor);
    WriteDword(image, descriptor + offsetof(IMAGE_IMPORT_DESCRIPTOR, Name), 0xFFFFFF00);
    cases.push_back({"import name outside the image", image});
  }
  for (const Damage& damage : cases) {
    error.clear();
    EXPECT_FALSE(MemoryModule::Load(damage.image.data(), damage.image.size(), &error)) << damage.what;
    EXPECT_FALSE(error.empty()) << damage.what;
  }
  // The failed loads must not have disturbed the copy that was already loaded.
  EXPECT_TRUE(CreatesZipHandler(*occupant));
}

}  // namespace
