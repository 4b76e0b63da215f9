// MD5 digests of files (against CryptoAPI's own), its error texts and message pumping, and the
// download step's local file names.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <functional>

#include "engine/DownloadStep.h"
#include "manifest/ManifestParser.h"
#include "manifest/StepBuildContext.h"
#include "support/TestSupport.h"
#include "system/ArrivalDigest.h"
#include "system/ContentSeal.h"
#include "system/FileMd5.h"
#include "system/HeldFile.h"

using namespace testing_support;

namespace {

std::wstring CryptoApiMd5(const std::string& bytes) { return CryptoApiDigest(bytes, CALG_MD5); }
std::wstring CryptoApiSha256(const std::string& bytes) { return CryptoApiDigest(bytes, CALG_SHA_256); }

bool Opens(const std::wstring& path, DWORD access) {
  HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

TEST(HeldFileTest, NobodyWritesDeletesOrRenamesAHeldFileAndItsDigestIsOfTheHeldBytes) {
  ScratchDir dir;
  const std::wstring path = dir / L"setup.exe";
  const std::string bytes(3 * FileMd5::kBlockSize + 17, 'q');
  ASSERT_TRUE(WriteFileBytes(path, bytes));
  {
    HeldFile held;
    ASSERT_TRUE(held.Hold(path)) << held.error();
    EXPECT_FALSE(Opens(path, GENERIC_WRITE));
    EXPECT_FALSE(Opens(path, DELETE));
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_FALSE(MoveFileW(path.c_str(), (dir / L"moved.exe").c_str()));
    EXPECT_TRUE(Opens(path, GENERIC_READ)) << "others may still read it, and run it";
    EXPECT_TRUE(held.NamedBy(path));
    std::wstring digest;
    EXPECT_FALSE(held.Md5Matches(L"00000000000000000000000000000000", false, digest));
    EXPECT_FALSE(held.verified());
    EXPECT_TRUE(held.Md5Matches(CryptoApiMd5(bytes), false, digest));
    EXPECT_TRUE(held.verified());
    // A second check reads from the start again.
    EXPECT_TRUE(held.Md5Matches(CryptoApiMd5(bytes), false, digest));
  }
  EXPECT_TRUE(Opens(path, GENERIC_WRITE)) << "released with the object";

  // A file someone still has open for writing cannot be held: it could change after the check.
  HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, writer);
  HeldFile busy;
  EXPECT_FALSE(busy.Hold(path));
  EXPECT_EQ(busy.error(), L"the file is open for writing or deleting elsewhere");
  CloseHandle(writer);
  HeldFile missing;
  EXPECT_FALSE(missing.Hold(dir / L"missing.exe"));

  // The shelf hands a hold over by path, whatever the case, once.
  HeldFileShelf shelf;
  auto hold = std::make_shared<HeldFile>();
  ASSERT_TRUE(hold->Hold(path));
  shelf.Put(hold);
  hold.reset();
  EXPECT_FALSE(Opens(path, GENERIC_WRITE));
  std::wstring upper = path;
  for (wchar_t& c : upper) c = towupper(c);
  std::shared_ptr<HeldFile> taken = shelf.Take(upper);
  ASSERT_TRUE(taken);
  EXPECT_FALSE(shelf.Take(path));
  taken.reset();
  EXPECT_TRUE(Opens(path, GENERIC_WRITE));
}

// Writes `bytes` to a new file at `path` through `arrival`, in pieces of the given sizes (the
// rest in one piece) and finishes it.
bool WriteThroughArrival(ArrivalDigest& arrival, const std::wstring& path, const std::string& bytes,
                         std::initializer_list<size_t> pieces, bool withSha256 = false) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE || !arrival.Start(withSha256)) return false;
  size_t at = 0;
  bool ok = true;
  for (size_t size : pieces) {
    std::string piece = bytes.substr(at, size);
    ok = ok && arrival.Write(file, piece) && piece.empty();
    at += size;
  }
  std::string rest = bytes.substr(at);
  ok = ok && arrival.Write(file, rest);
  CloseHandle(file);
  return ok && arrival.Finish();
}

// Changes the file at `path` in place: `flip` xors the byte at `offset`; otherwise the file is
// cut or grown to `offset` bytes (grown bytes are zero).
bool ChangeFile(const std::wstring& path, uint64_t offset, bool flip) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  bool ok = SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != FALSE;
  if (flip) {
    unsigned char byte = 0;
    DWORD done = 0;
    ok = ok && ReadFile(file, &byte, 1, &done, nullptr) && done == 1;
    byte ^= 0x20;
    ok = ok && SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && WriteFile(file, &byte, 1, &done, nullptr) && done == 1;
  } else {
    ok = ok && SetEndOfFile(file);
  }
  CloseHandle(file);
  return ok;
}

TEST(ArrivalDigestTest, TheBytesDigestedWhileWrittenAreRecognisedInTheHeldFileAndNothingElseIs) {
  ScratchDir dir;
  // Three seal segments, the last one short: both checking threads have work.
  std::string bytes(static_cast<size_t>(2 * kSealSegmentBytes + 4099), '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::wstring md5 = CryptoApiMd5(bytes);
  const std::wstring path = dir / L"setup.exe";

  ArrivalDigest arrival;
  ASSERT_TRUE(WriteThroughArrival(arrival, path, bytes, {1, 0, 63, FileMd5::kBlockSize + 3, 70000}));
  ASSERT_TRUE(arrival.complete());
  EXPECT_EQ(md5, arrival.md5());
  EXPECT_EQ(bytes.size(), arrival.bytes());
  EXPECT_EQ(3u, arrival.tags().size());
  {
    HeldFile held;
    ASSERT_TRUE(held.Hold(path));
    bool changed = true;
    EXPECT_TRUE(held.ArrivedBytesMatch(arrival, md5, false, changed));
    EXPECT_FALSE(changed);
    EXPECT_TRUE(held.verified());
    // Bytes that arrived with another digest than the manifest's are refused as they are.
    EXPECT_FALSE(held.ArrivedBytesMatch(arrival, L"00000000000000000000000000000000", false, changed));
    EXPECT_FALSE(changed);
  }

  // Whatever changed the file after it was written is found, though its MD5 is not computed.
  struct Change {
    const char* what;
    uint64_t offset;
    bool flip;  // else: cut or grown to offset
  };
  const uint64_t size = bytes.size();
  const Change changes[] = {
      {"a byte of the first segment", 12345, true},
      {"a byte of the second segment", kSealSegmentBytes + 777, true},
      {"the last byte", size - 1, true},
      {"one byte more", size + 1, false},
      {"one byte less", size - 1, false},
      {"emptied", 0, false},
  };
  for (const Change& change : changes) {
    ASSERT_TRUE(WriteFileBytes(path, bytes));
    ASSERT_TRUE(ChangeFile(path, change.offset, change.flip)) << change.what;
    HeldFile held;
    ASSERT_TRUE(held.Hold(path));
    bool changed = false;
    EXPECT_FALSE(held.ArrivedBytesMatch(arrival, md5, false, changed)) << change.what;
    EXPECT_TRUE(changed) << change.what;
    EXPECT_FALSE(held.verified()) << change.what;
  }

  // Each download draws its own key: the same bytes give other seals. A file of whole segments
  // ends with an empty one, so that a segment more is still a change.
  ArrivalDigest again;
  const std::string whole = bytes.substr(0, static_cast<size_t>(kSealSegmentBytes));
  ASSERT_TRUE(WriteThroughArrival(again, dir / L"again.exe", whole, {}));
  ASSERT_EQ(2u, again.tags().size());
  EXPECT_NE(0, memcmp(arrival.tags()[0].bytes, again.tags()[0].bytes, sizeof(SealTag::bytes)));
  HeldFile held;
  ASSERT_TRUE(held.Hold(dir / L"again.exe"));
  bool changed = true;
  EXPECT_TRUE(held.ArrivedBytesMatch(again, CryptoApiMd5(whole), false, changed));
}

// The manifest's SHA-256 is checked beside its MD5: taken on arrival when asked for, or read from
// the held file with the MD5 in one pass; a file whose MD5 matches and whose SHA-256 does not is
// refused on both roads.
TEST(ArrivalDigestTest, TheSha256IsTakenOnArrivalWhenAskedAndEitherDigestRefusesTheFile) {
  ScratchDir dir;
  std::string bytes(static_cast<size_t>(kSealSegmentBytes + 12345), '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2246822519u) >> 11);
  const std::wstring md5 = CryptoApiMd5(bytes);
  const std::wstring sha256 = CryptoApiSha256(bytes);
  ASSERT_EQ(64u, sha256.size());
  std::wstring wrongSha256 = sha256;
  wrongSha256[10] = wrongSha256[10] == L'0' ? L'1' : L'0';
  std::wstring upperSha256 = sha256;
  for (wchar_t& c : upperSha256) c = static_cast<wchar_t>(towupper(c));
  const std::wstring path = dir / L"setup.exe";

  ArrivalDigest plain;
  ASSERT_TRUE(WriteThroughArrival(plain, path, bytes, {7, FileMd5::kBlockSize}));
  EXPECT_EQ(L"", plain.sha256()) << "not asked for";
  ArrivalDigest both;
  ASSERT_TRUE(WriteThroughArrival(both, path, bytes, {7, FileMd5::kBlockSize}, true));
  EXPECT_EQ(md5, both.md5());
  EXPECT_EQ(sha256, both.sha256());

  struct Case {
    const char* what;
    std::wstring md5;
    std::wstring sha256;
    bool matches;
  };
  const Case cases[] = {
      {"both right", md5, sha256, true},
      {"SHA-256 alone, in capitals", L"", upperSha256, true},
      {"MD5 right, SHA-256 wrong", md5, wrongSha256, false},
      {"SHA-256 right, MD5 wrong", L"00000000000000000000000000000000", sha256, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeldFile held;
    ASSERT_TRUE(held.Hold(path));
    bool changed = true;
    EXPECT_EQ(c.matches, held.ArrivedBytesMatch(both, c.md5, false, changed, c.sha256));
    EXPECT_FALSE(changed);
    EXPECT_EQ(c.matches, held.verified());
    std::wstring readMd5, readSha256;
    EXPECT_EQ(c.matches, held.DigestsMatch(c.md5, c.sha256, false, readMd5, readSha256));
    EXPECT_EQ(c.matches, held.verified());
    EXPECT_EQ(sha256, readSha256);
    EXPECT_EQ(c.md5.empty() ? L"" : md5, readMd5);
  }
  // Bytes that arrived without their SHA-256 cannot vouch for one.
  HeldFile held;
  ASSERT_TRUE(held.Hold(path));
  bool changed = false;
  EXPECT_FALSE(held.ArrivedBytesMatch(plain, md5, false, changed, sha256));
}

TEST(ArrivalDigestTest, AResumedDownloadDigestsItsPartialCopyFirstAndGoesOnFromItsEnd) {
  ScratchDir dir;
  std::string bytes(2 * FileMd5::kBlockSize + 999, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + (i >> 9));
  const size_t partial = FileMd5::kBlockSize + 5;
  const std::wstring path = dir / L"setup.exe";
  ASSERT_TRUE(WriteFileBytes(path, bytes.substr(0, partial)));

  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  ArrivalDigest arrival;
  ASSERT_TRUE(arrival.Start());
  ASSERT_TRUE(arrival.Prime(file, false));
  EXPECT_EQ(partial, arrival.bytes());
  EXPECT_EQ(CryptoApiMd5(bytes.substr(0, partial)), arrival.Md5SoFar());
  // The rest goes on where the copy ends, and the digest goes on too.
  std::string rest = bytes.substr(partial);
  EXPECT_TRUE(arrival.Write(file, rest));
  CloseHandle(file);
  ASSERT_TRUE(arrival.Finish());
  EXPECT_EQ(CryptoApiMd5(bytes), arrival.md5());
  EXPECT_TRUE(ReadFileBytes(path) == bytes);
  HeldFile held;
  ASSERT_TRUE(held.Hold(path));
  bool changed = true;
  EXPECT_TRUE(held.ArrivedBytesMatch(arrival, CryptoApiMd5(bytes), false, changed));

  // A handle that cannot read gives no digest to go on with.
  HANDLE writeOnly = CreateFileW((dir / L"other.exe").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, writeOnly);
  DWORD done = 0;
  WriteFile(writeOnly, "abc", 3, &done, nullptr);
  ArrivalDigest unreadable;
  ASSERT_TRUE(unreadable.Start());
  EXPECT_FALSE(unreadable.Prime(writeOnly, false));
  CloseHandle(writeOnly);
  EXPECT_FALSE(unreadable.Finish());
}

TEST(ArrivalDigestTest, BytesThatWentAroundItLeaveNoDigestToTrust) {
  ScratchDir dir;
  const std::wstring path = dir / L"setup.exe";
  ArrivalDigest abandoned;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  ASSERT_TRUE(abandoned.Start());
  std::string abc = "abc", def = "def";
  EXPECT_TRUE(abandoned.Write(file, abc));
  abandoned.Abandon();
  EXPECT_TRUE(abandoned.Write(file, def)) << "the file still gets its bytes";
  CloseHandle(file);
  EXPECT_FALSE(abandoned.Finish());
  EXPECT_FALSE(abandoned.complete());
  HeldFile held;
  ASSERT_TRUE(held.Hold(path));
  bool changed = false;
  EXPECT_FALSE(held.ArrivedBytesMatch(abandoned, CryptoApiMd5("abcdef"), false, changed));

  // A write that fails abandons the digests and says so.
  ArrivalDigest failing;
  HANDLE readOnly = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_TRUE(failing.Start());
  std::string bytes = "abc";
  EXPECT_FALSE(failing.Write(readOnly, bytes));
  CloseHandle(readOnly);
  EXPECT_FALSE(failing.Finish());

  ArrivalDigest neverStarted;
  EXPECT_FALSE(neverStarted.Finish());
}

// A program whose download handle wrote it from its first byte and became its hold is taken
// without reading it again; every other way of reaching the hold keeps the full check, which
// still refuses a file changed where it was left unguarded.
TEST(ArrivalDigestTest, OnlyAFileHeldSinceItsWriterFoundItEmptyIsTakenUnread) {
  ScratchDir dir;
  wchar_t self[MAX_PATH] = {};
  ASSERT_NE(0u, GetModuleFileNameW(nullptr, self, MAX_PATH));
  const std::string program = ReadFileBytes(self);  // a real image: the hold maps it as one
  ASSERT_GT(program.size(), 4096u);
  const std::wstring md5 = CryptoApiMd5(program);
  const std::wstring path = dir / L"setup.exe";
  auto create = [&](DWORD disposition) {
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition, 0, nullptr);
  };
  auto write = [](ArrivalDigest& arrival, HANDLE file, const std::string& bytes) {
    std::string piece = bytes;
    return arrival.Write(file, piece);
  };
  const size_t half = program.size() / 2;

  {
    ArrivalDigest arrival;
    HANDLE file = create(CREATE_ALWAYS);
    ASSERT_TRUE(arrival.Start());
    ASSERT_TRUE(write(arrival, file, program.substr(0, half)) && write(arrival, file, program.substr(half)));
    ASSERT_TRUE(arrival.ConfirmWriter(file));
    ASSERT_TRUE(arrival.Finish());
    // Its writer hands it to the hold: its bytes were never sealed, as no check needs seals.
    EXPECT_FALSE(arrival.sealed());
    HeldFile held;
    ASSERT_TRUE(held.Adopt(UniqueHandle(file), path));
    EXPECT_TRUE(held.HeldSinceWritten(arrival));
    bool changed = true;
    EXPECT_TRUE(held.ArrivedBytesMatch(arrival, md5, false, changed));
    EXPECT_TRUE(held.matchedUnread());
    EXPECT_FALSE(changed);
    EXPECT_FALSE(Opens(path, GENERIC_WRITE)) << "nobody can have written it since";
    // A digest that is not the manifest's is refused without a look at the file.
    EXPECT_FALSE(held.ArrivedBytesMatch(arrival, L"00000000000000000000000000000000", false, changed));
    // Another download's digests say nothing about this hold.
    ArrivalDigest other;
    ASSERT_TRUE(WriteThroughArrival(other, dir / L"other.exe", program, {}));
    EXPECT_FALSE(held.HeldSinceWritten(other));
  }

  struct Case {
    const char* what;
    // Writes `program` to `path` through `arrival` (finished) and takes the hold; may change
    // the file where no handle of the download guarded it (`tampered` then).
    std::function<bool(ArrivalDigest&, HeldFile&, bool& tampered)> reach;
  };
  const Case cases[] = {
      {"the writer closed, the file held again by name",
       [&](ArrivalDigest& arrival, HeldFile& held, bool& tampered) {
         HANDLE file = create(CREATE_ALWAYS);
         bool ok = arrival.Start() && write(arrival, file, program);
         CloseHandle(file);
         tampered = ChangeFile(path, 100, true);
         return ok && arrival.Finish() && held.Hold(path);
       }},
      {"not a program: the writer goes before the hold",
       [&](ArrivalDigest& arrival, HeldFile& held, bool&) {
         HANDLE file = create(CREATE_ALWAYS);
         bool ok = arrival.Start() && write(arrival, file, "plain bytes, no image") &&
                   arrival.ConfirmWriter(file) && arrival.Finish();
         return held.Adopt(UniqueHandle(file), path) && ok;
       }},
      {"a resumed copy: its first bytes came before the hold",
       [&](ArrivalDigest& arrival, HeldFile& held, bool&) {
         if (!WriteFileBytes(path, program.substr(0, half))) return false;
         HANDLE file = create(OPEN_EXISTING);
         bool ok = arrival.Start() && arrival.Prime(file, false) && write(arrival, file, program.substr(half));
         arrival.ConfirmWriter(file);
         return held.Adopt(UniqueHandle(file), path) && ok && arrival.Finish();
       }},
      {"the first write into a file that had bytes",
       [&](ArrivalDigest& arrival, HeldFile& held, bool&) {
         if (!WriteFileBytes(path, program)) return false;
         HANDLE file = create(OPEN_EXISTING);
         bool ok = arrival.Start() && write(arrival, file, program);
         arrival.ConfirmWriter(file);
         return held.Adopt(UniqueHandle(file), path) && ok && arrival.Finish();
       }},
      {"written through two handles",
       [&](ArrivalDigest& arrival, HeldFile& held, bool& tampered) {
         HANDLE first = create(CREATE_ALWAYS);
         bool ok = arrival.Start() && write(arrival, first, program.substr(0, half));
         CloseHandle(first);
         tampered = ChangeFile(path, 100, true);
         HANDLE second = create(OPEN_EXISTING);
         LARGE_INTEGER zero{};
         ok = ok && SetFilePointerEx(second, zero, nullptr, FILE_END) && write(arrival, second, program.substr(half));
         // Often the same handle value as the first: the value alone proves nothing.
         arrival.ConfirmWriter(second);
         return held.Adopt(UniqueHandle(second), path) && ok && arrival.Finish();
       }},
      {"the hold adopted another handle than the writer",
       [&](ArrivalDigest& arrival, HeldFile& held, bool&) {
         HANDLE file = create(CREATE_ALWAYS);
         HANDLE copy = nullptr;
         bool ok = arrival.Start() && write(arrival, file, program) && arrival.ConfirmWriter(file) &&
                   arrival.Finish() && DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &copy, 0, FALSE,
                                   DUPLICATE_SAME_ACCESS);
         CloseHandle(file);
         return held.Adopt(UniqueHandle(copy), path) && ok;
       }},
  };
  for (const Case& c : cases) {
    DeleteFileW(path.c_str());
    ArrivalDigest arrival;
    HeldFile held;
    bool tampered = false;
    ASSERT_TRUE(c.reach(arrival, held, tampered)) << c.what;
    EXPECT_FALSE(held.HeldSinceWritten(arrival)) << c.what;
    bool changed = false;
    // Read in full (against the seals, or digested again when the program was not sealed): the
    // same bytes match, changed ones are refused.
    EXPECT_EQ(!tampered, held.ArrivedBytesMatch(arrival, arrival.md5(), false, changed)) << c.what;
    EXPECT_EQ(tampered, changed) << c.what;
    EXPECT_FALSE(held.matchedUnread()) << c.what;
  }
}

TEST(FileMd5Test, DigestsMatchTheStandardAcrossBlockBoundaries) {
  ScratchDir dir;
  struct Case {
    const wchar_t* name;
    std::string bytes;
    const wchar_t* expected;  // null: compare with CryptoAPI
  };
  std::string big(2 * FileMd5::kBlockSize + 3, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  const Case cases[] = {
      {L"empty", "", L"d41d8cd98f00b204e9800998ecf8427e"},
      {L"abc", "abc", L"900150983cd24fb0d6963f7d28e17f72"},
      {L"55 bytes", std::string(55, 'a'), nullptr},  // padding fits the last 64-byte block
      {L"56 bytes", std::string(56, 'a'), nullptr},  // padding needs one more block
      {L"block plus 3", big, nullptr},
      {L"exact block", big.substr(0, FileMd5::kBlockSize), nullptr},
  };
  for (const Case& c : cases) {
    std::wstring path = dir / c.name;
    WriteFileBytes(path, c.bytes);
    FileMd5 md5;
    ASSERT_TRUE(md5.HashFile(path, false)) << md5.error().size();
    EXPECT_EQ(c.expected ? std::wstring(c.expected) : CryptoApiMd5(c.bytes), md5.digest()) << c.bytes.size();
    EXPECT_TRUE(md5.error().empty());
  }
}

TEST(FileMd5Test, FailuresGiveATextAndNoDigest) {
  FileMd5 md5;
  EXPECT_FALSE(md5.HashFile(L"", false));
  EXPECT_EQ(L"Have not assign a file !", md5.error());
  EXPECT_TRUE(md5.digest().empty());

  EXPECT_FALSE(md5.HashFile(L"C:\\nowhere\\x.bin", false));
  EXPECT_EQ(L"Can not open the file [ C:\\nowhere\\x.bin ] !", md5.error());
  EXPECT_TRUE(md5.digest().empty());

  // The text is cut at 48 characters.
  std::wstring longName = L"C:\\nowhere\\" + std::wstring(80, L'n') + L".bin";
  EXPECT_FALSE(md5.HashFile(longName, false));
  EXPECT_EQ(48u, md5.error().size());

  ScratchDir dir;
  // A read that fails after the file was opened (here: a handle without read access).
  const std::wstring unreadable = dir / L"w";
  WriteFileBytes(unreadable, std::string(FileMd5::kBlockSize + 5, 'w'));
  HANDLE writeOnly = CreateFileW(unreadable.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, writeOnly);
  EXPECT_FALSE(md5.HashOpenFile(writeOnly, L"w", false));
  EXPECT_EQ(L"Can not read the file [ w ] !", md5.error());
  EXPECT_TRUE(md5.digest().empty());
  CloseHandle(writeOnly);

  WriteFileBytes(dir / L"a", "abc");
  EXPECT_TRUE(md5.HashFile(dir / L"a", false)) << "a new hash starts without the old error";
  EXPECT_TRUE(md5.error().empty());
}

int dispatched = 0;

LRESULT CALLBACK CountingWindowProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_APP + 7) ++dispatched;
  return DefWindowProcW(w, m, wp, lp);
}

TEST(FileMd5Test, PumpingDispatchesTheWindowsMessagesBetweenBlocks) {
  ScratchDir dir;
  WriteFileBytes(dir / L"f", std::string(FileMd5::kBlockSize + 1, 'x'));
  dispatched = 0;
  WNDCLASSW wc = {};
  wc.lpfnWndProc = CountingWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"Md5PumpTestWindow";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(nullptr, window);

  PostMessageW(window, WM_APP + 7, 0, 0);
  FileMd5 quiet;
  ASSERT_TRUE(quiet.HashFile(dir / L"f", false));
  EXPECT_EQ(0, dispatched);
  FileMd5 pumping;
  ASSERT_TRUE(pumping.HashFile(dir / L"f", true));
  EXPECT_EQ(1, dispatched);
  EXPECT_EQ(quiet.digest(), pumping.digest());

  // A quit request met while pumping is left for the message loop.
  PostQuitMessage(5);
  ASSERT_TRUE(pumping.HashFile(dir / L"f", true));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(5u, msg.wParam);
  DestroyWindow(window);
}

TEST(DownloadStepTest, LocalFilesStayInsideTheWorkingFolder) {
  const std::wstring work = L"C:\\Temp\\TavoInstaller\\zbtq2";
  struct Case {
    std::wstring name;
    std::wstring path;  // empty: refused
  };
  const Case cases[] = {
      {L"Setup.exe", work + L"\\Setup.exe"},
      {L"sub\\Setup.exe", work + L"\\sub\\Setup.exe"},
      {L"..\\Setup.exe", L""},
      {L"a/../../b.exe", L""},
      {L"C:\\Windows\\x.exe", L""},
      {L"\\\\server\\share\\x.exe", L""},
      {L"", L""},
      {std::wstring(300, L'a'), L""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.path, CDownloadStep::LocalPath(work, c.name)) << c.name.size();
  EXPECT_EQ(work + L"\\x", CDownloadStep::LocalPath(work + L"\\", L"x"));
}

}  // namespace

namespace {

// Download sizes are 64-bit from the manifest on: a component over 4 GiB keeps its size.
TEST(DownloadStepTest, ManifestSizesAreSixtyFourBit) {
  ScratchDir dir;
  struct Case {
    const char* size;
    int64_t expected;
  };
  const Case cases[] = {
      {"25000000", 25000000},
      {"5000000000", 5000000000LL},
      {"-5", 0},
      {"big", 0},
      {"99999999999999999999", 0},
  };
  for (const Case& c : cases) {
    std::string manifest = std::string("[setup]\nproductionname=P\n[action_a]\nfilename=a.exe\nurl=http://h/a.exe\n") +
                           "uninstallid=A\ndisplayname=A\nmainfile=a.exe\nsize=" + c.size + "\n";
    WriteFileBytes(dir / L"m.ini", manifest);
    ManifestHeader header;
    std::wstring installFolder = dir.path();
    StepList steps = ParseManifest(dir / L"m.ini", StepBuildContext::ForThisRun(dir.path()), header, installFolder);
    ASSERT_FALSE(steps.empty());
    ASSERT_EQ(StepType::DownloadFile, steps.front().type) << c.size;
    EXPECT_EQ(c.expected, steps.front().download_data.ByteSize) << c.size;
  }
}

}  // namespace
