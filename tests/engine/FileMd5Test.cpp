// MD5 digests of files (against CryptoAPI's own), its error texts and message pumping, and the
// download step's local file names.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <algorithm>

#include "engine/DownloadStep.h"
#include "manifest/ManifestParser.h"
#include "manifest/StepBuildContext.h"
#include "support/TestSupport.h"
#include "system/FileMd5.h"
#include "system/Md5Stream.h"

using namespace testing_support;

namespace {

std::wstring CryptoApiMd5(const std::string& bytes) {
  HCRYPTPROV provider = 0;
  HCRYPTHASH hash = 0;
  std::wstring text;
  if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return text;
  if (CryptCreateHash(provider, CALG_MD5, 0, 0, &hash)) {
    BYTE digest[16];
    DWORD size = sizeof(digest);
    if (CryptHashData(hash, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), 0) &&
        CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0)) {
      for (BYTE b : digest) {
        text += L"0123456789abcdef"[b >> 4];
        text += L"0123456789abcdef"[b & 15];
      }
    }
    CryptDestroyHash(hash);
  }
  CryptReleaseContext(provider, 0);
  return text;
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

// A resumed download is checked without reading the file back: the partial file's digest is
// fed on with the bytes that follow, in whatever pieces they arrive.
TEST(FileMd5Test, PartialFileDigestFedOnEqualsTheWholeFilesDigest) {
  ScratchDir dir;
  std::string whole(FileMd5::kBlockSize + 1000, '\0');
  for (size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<char>((i * 7 + i / 3) & 0xFF);
  const size_t cut = FileMd5::kBlockSize - 17;
  WriteFileBytes(dir / L"partial", whole.substr(0, cut));
  Md5Stream stream;
  FileMd5 md5;
  ASSERT_TRUE(md5.HashFile(dir / L"partial", false, &stream));
  EXPECT_EQ(CryptoApiMd5(whole.substr(0, cut)), md5.digest());
  EXPECT_EQ(md5.digest(), stream.Digest()) << "asking for the digest leaves the stream going";
  EXPECT_EQ(cut, stream.bytes());
  for (size_t at = cut; at < whole.size(); at += 333) {
    ASSERT_TRUE(stream.Update(whole.data() + at, std::min<size_t>(333, whole.size() - at)));
  }
  EXPECT_EQ(CryptoApiMd5(whole), stream.Digest());
  EXPECT_EQ(whole.size(), stream.bytes());

  // A stream that already holds bytes is not a place for a whole file's digest.
  EXPECT_FALSE(md5.HashFile(dir / L"partial", false, &stream));
  EXPECT_TRUE(md5.digest().empty());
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
