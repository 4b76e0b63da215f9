// Decrypting a configuration package and refusing what is not a usable document.
#include <gtest/gtest.h>

#include "ConfigTestSupport.h"
#include "configpack/ConfigPackage.h"
#include "configpack/PackageCipher.h"
#include "support/TestSupport.h"

namespace {

using namespace configpack_test;
using testing_support::LogCapture;
using testing_support::ReadFileBytes;
using testing_support::ScratchDir;
using testing_support::SourcePath;
using testing_support::WriteFileBytes;

TEST(ConfigPackage, DecryptsToTheAuthoredDocument) {
  std::string plainText;
  ASSERT_TRUE(DecryptPackageBytes(ReadFileBytes(BuiltPackage(L"full.bin")), plainText));
  EXPECT_EQ(ReadFileBytes(SourcePath(L"tests\\configpack\\fixtures\\full.json")), plainText);
}

// Every damaged package fails to decrypt, is refused as a document, and leaves no decrypted file.
TEST(ConfigPackage, ADamagedPackageFailsWithoutLeavingADecryptedFile) {
  std::string good = ReadFileBytes(BuiltPackage(L"full.bin"));
  ASSERT_GT(good.size(), 64u);
  ASSERT_EQ(0u, good.size() % 16);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"zero bytes", ""},
      {"not a multiple of the block size", good.substr(0, good.size() - 5)},
      {"last block missing", good.substr(0, good.size() - 16)},
      {"one flipped bit in the last block", good.substr(0, good.size() - 1) + static_cast<char>(good.back() ^ 1)},
      {"wrong key", ReadFileBytes(BuiltPackage(L"wrong-key.bin"))},
  };
  for (const Case& c : cases) {
    ScratchDir scratch;
    LogCapture log;
    std::wstring package = scratch / L"tavopack.bin";
    ASSERT_TRUE(WriteFileBytes(package, c.bytes));
    EXPECT_FALSE(RunConfigPackage(package, false, true)) << c.name;
    EXPECT_TRUE(log.Contains(L"Failed to decrypt tavopack.bin, path: " + package + L", jsonPath: (in memory)."))
        << c.name;
    EXPECT_TRUE(log.Contains(L"Invalid config file: " + package)) << c.name;
    EXPECT_FALSE(log.Contains(L"start to work on")) << c.name;
    EXPECT_TRUE(DecryptedLeftovers(scratch.path()).empty()) << c.name;
    EXPECT_TRUE(testing_support::FileExistsW(package)) << c.name;
  }
}

TEST(ConfigPackage, DocumentsThatAreNotObjectsAreRefusedAndTheirDecryptedFileRemoved) {
  for (const wchar_t* leaf : {L"not-json.bin", L"array-root.bin", L"empty-plaintext.bin"}) {
    ScratchDir scratch;
    LogCapture log;
    std::wstring package = PlacePackage(leaf, scratch.path());
    EXPECT_FALSE(RunConfigPackage(package, false, true)) << leaf;
    EXPECT_TRUE(log.Contains(L"Succeed to decrypt tavopack.bin, path: " + package)) << leaf;
    EXPECT_TRUE(log.Contains(L"Invalid config file: " + package)) << leaf;
    EXPECT_FALSE(log.Contains(L"start to work on")) << leaf;
    EXPECT_TRUE(DecryptedLeftovers(scratch.path()).empty()) << leaf;
  }
}

// While the package's commands run, its folder holds the package and nothing decrypted: a crash
// in the middle leaves no plaintext beside the product.
TEST(ConfigPackage, NoDecryptedCopyLiesBesideThePackageWhileItRuns) {
  ScratchDir scratch;
  LogCapture log;
  std::wstring package = PlacePackage(L"folder-probe.bin", scratch.path());
  ASSERT_TRUE(RunConfigPackage(package, false, false));
  const std::string listing = ReadFileBytes(scratch / L"listing.txt");
  EXPECT_NE(std::string::npos, listing.find("tavopack.bin")) << "the command listed the package's folder";
  EXPECT_EQ(std::string::npos, listing.find("tavopack_")) << listing;
}

TEST(ConfigPackage, OnlyTheExactPackageNameIsDecryptedOtherFilesAreReadAsTheDocument) {
  ScratchDir scratch;
  LogCapture log;
  // Ciphertext under another letter case is taken as JSON, refused, and (as the document) deleted.
  std::wstring package = PlacePackage(L"full.bin", scratch.path(), L"TavoPack.bin");
  EXPECT_FALSE(RunConfigPackage(package, false, true));
  EXPECT_FALSE(log.Contains(L"decrypt tavopack.bin"));
  EXPECT_TRUE(log.Contains(L"Invalid config file: " + package));
  EXPECT_FALSE(testing_support::FileExistsW(package));

  // A plain document runs directly and stays where it is.
  std::wstring plain = scratch / L"config.json";
  ASSERT_TRUE(WriteFileBytes(plain, "{\"registry\": []}"));
  EXPECT_TRUE(RunConfigPackage(plain, false, false));
  EXPECT_TRUE(log.Contains(L"Start to run config file: " + plain + L", unInstall: false, registerType: false"));
  EXPECT_TRUE(log.Contains(L"Run the config file successfully."));
  EXPECT_TRUE(testing_support::FileExistsW(plain));

  EXPECT_FALSE(RunConfigPackage(scratch / L"missing\\tavopack.bin", true, false));
  EXPECT_TRUE(log.Contains(L"The config path is not exist."));
}

// Members of the wrong type and malformed items are skipped one by one with their lines; the
// rest of the document still runs.
TEST(ConfigPackage, WrongTypesAreSkippedItemByItem) {
  ScratchDir scratch;
  LogCapture log;
  const std::wstring typed = L"SOFTWARE\\TavoCfgTest\\Typed";
  std::wstring package = PlacePackage(L"wrong-types.bin", scratch.path());
  ASSERT_TRUE(RunConfigPackage(package, false, true));
  EXPECT_TRUE(log.Contains(L"Run the config file successfully."));
  EXPECT_TRUE(DecryptedLeftovers(scratch.path()).empty());

  EXPECT_EQ(1u, log.Count(L"find one invalid registry item, no key path"));
  EXPECT_EQ(2u, log.Count(L"find one invalid registry item, invalid key path"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\TavoCfgTest\\Never"));
  DWORD dword = 99;
  EXPECT_TRUE(ReadDword(HKEY_LOCAL_MACHINE, typed, L"dword", dword));
  EXPECT_EQ(0u, dword);  // REG_DWORD data that is not a number
  EXPECT_EQ(L"", ReadString(HKEY_LOCAL_MACHINE, typed, L"text"));  // data of the wrong type: empty

  EXPECT_EQ(1u, log.Count(L"find one invalid regsvr32 item, no path"));
  EXPECT_EQ(1u, log.Count(L"find one invalid netsh item, no name"));
  EXPECT_EQ(1u, log.Count(L"find one invalid netsh item, no path"));
  EXPECT_EQ(0u, log.Count(L"AddApplicationToFirewallExceptionList"));
  EXPECT_FALSE(log.Contains(L"start to work on handleService"));
  EXPECT_TRUE(log.Contains(L"start to work on handleRegisterType"));
  EXPECT_FALSE(log.Contains(L"ftype "));
  // Only the one well-formed command ran ("CMD" matches without regard to case).
  EXPECT_EQ(1u, log.Count(L"run cmd: "));
  EXPECT_TRUE(log.Contains(L"run cmd: /c \"exit 3\", ret: 3"));

  DeleteKeyTree(HKEY_LOCAL_MACHINE, L"SOFTWARE\\TavoCfgTest");
}

}  // namespace
