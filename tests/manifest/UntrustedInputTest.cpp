// Manifests and action texts arrive from the network: whatever they hold, the parsers give a
// well-formed step list (or a ManifestError step, or nothing) and never crash.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include <nlohmann/json.hpp>

#include "ManifestTestSupport.h"
#include "common/RunSettings.h"
#include "common/TextConvert.h"
#include "manifest/ActionText.h"
#include "manifest/ManifestParser.h"

using manifest_test::PrivateLocalMachine;
using manifest_test::StepSummary;
using manifest_test::TestContext;
using testing_support::ScratchDir;

namespace {

// No "checkfile": the system-folder lookup costs milliseconds under Wine and has tests of its own.
const char kSeedManifest[] =
    "[setup]\r\nproductionname=Tavo Suite\r\ninstallfolder=Tavo/Suite\r\nlaunchid=213\r\n"
    "[vcredist_x86]\r\nfilename=vc.exe\r\nurl=https://dl.example/vc.exe\r\nparameter=/q\r\ndisplayname=VC\r\n"
    "minversion=14.38.33135.0\r\ncheckreg=SOFTWARE\\Tavo\\missing\r\n"
    "[vcredist64]\r\nfilename=vc64.exe\r\nurl=https://dl.example/vc64.exe\r\nparameter=/q\r\ndisplayname=VC64\r\n"
    "minversion=14.0\r\ncheckreg=SOFTWARE\\Tavo\\missing64\r\n"
    "[dotnet48]\r\nfilename=ndp.exe\r\nurl=https://dl.example/ndp.exe\r\nparameter=/q\r\ndisplayname=NET\r\n"
    "minversion=528040\r\ncheckreg=SOFTWARE\\Tavo\\net\r\n"
    "[action_hub]\r\nfilename=hub.zip\r\nurl=https://dl.example/hub.zip\r\nuninstallid=Tavo Hub\r\n"
    "displayname=Tavo Hub\r\nmainfile=hub.exe\r\nshortcut=yes,no\r\nshortcutnameandpath=Hub,bin\\hub.exe\r\n"
    "shortcutnameandpath1=Tools\r\nurlshortcutnameandpath=Site,https://t.example\r\nunsupportedos=6,8\r\n"
    "size=1234\r\nmd5=00112233445566778899aabbccddeeff\r\nstartmenu=yes\r\n"
    "[action_player]\r\nfilename=player.msi\r\nurl=https://dl.example/player.msi\r\nuninstallid=P\r\n"
    "displayname=Player\r\nmainfile=p.exe\r\nparameter=/qn\r\ninstallfolder=Tavo/Player\r\n";

// Seeds for action texts: an array of two items, single objects, an object with only installfolder
// and id, and the bare word "all". Cases use them in turn.
const char* const kSeedActions[] = {
    "[{\"uninstallid\":\"vcredist\",\"filename\":\"vc.exe\",\"url\":\"https://dl.example/vc.exe\",\"parameter\":\"/q\","
    "\"displayname\":\"VC\",\"minversion\":\"14.0\",\"checkreg\":\"SOFTWARE\\\\Tavo\\\\vc\"},"
    "{\"uninstallid\":\"Tavo Hub\",\"filename\":\"hub.zip\",\"url\":\"https://dl.example/hub.zip\","
    "\"displayname\":\"Tavo Hub\",\"mainfile\":\"hub.exe\",\"size\":1234,\"launchid\":\"213\",\"shortcut\":true}]",
    "{\"uninstallid\":\"TavoInstaller\",\"filename\":\"inst.zip\",\"url\":\"C:\\\\inst.zip\",\"displayname\":\"I\","
    "\"mainfile\":\"TavoInstaller.exe\",\"arch\":\"x86\",\"unsupportedos\":\"7,10\"}",
    "{\"uninstallid\":\"dotnet\",\"filename\":\"ndp.exe\",\"url\":\"u\",\"parameter\":\"/q\",\"displayname\":\"NET\","
    "\"minversion\":\"528040\",\"checkreg\":\"SOFTWARE\\\\Tavo\\\\net\"}",
    "{\"installfolder\":\"C:/Tavo/Hub\",\"id\":\"1\"}",
    "all",
};

// Characters that matter to the formats, so that mutations produce near-valid input often.
const char kInteresting[] = "[]=;,{}\":\\/.\r\n \t0123456789yesvcredist64dotnetactionsetup\x01\xff\x80";

// One to four edits. The loop stops once the text is empty, since every edit picks a position
// modulo its size.
std::string Mutate(std::string text, std::mt19937& random) {
  std::uniform_int_distribution<int> kind(0, 5);
  int rounds = 1 + static_cast<int>(random() % 4);
  for (int round = 0; round < rounds && !text.empty(); ++round) {
    size_t at = random() % text.size();
    switch (kind(random)) {
      case 0:  // replace a byte
        // The "- 1" leaves out the array's terminating NUL.
        text[at] = kInteresting[random() % (sizeof(kInteresting) - 1)];
        break;
      case 1:  // insert a few bytes
        text.insert(at, std::string(1 + random() % 3, kInteresting[random() % (sizeof(kInteresting) - 1)]));
        break;
      case 2:  // delete a range
        // erase clamps the count to the bytes left after `at`.
        text.erase(at, 1 + random() % 40);
        break;
      case 3:  // duplicate a range
        // The start lies inside the text and substr clamps the length, so a range near the end is
        // shorter.
        text.insert(at, text.substr(random() % text.size(), 1 + random() % 60));
        break;
      case 4:  // truncate
        // `at` is below the size, so this always shortens the text. At 0 it empties it and ends
        // the loop.
        text.resize(at);
        break;
      default:  // random byte, binary included
        // Any byte 0 to 255, including NUL and bytes that break UTF-8.
        text[at] = static_cast<char>(random() & 0xFF);
        break;
    }
  }
  return text;
}

// Keeps the text JSON but changes its content: members dropped, values of other types or with odd
// characters, elements that are no objects.
std::string MutateJson(const std::string& seed, std::mt19937& random) {
  using nlohmann::json;
  // With the callback null and exceptions off, bad input gives a discarded value instead of
  // throwing. Such a seed, like "all", is returned unchanged.
  json value = json::parse(seed, nullptr, false);
  if (value.is_discarded()) return seed;
  auto randomValue = [&random]() -> json {
    switch (random() % 7) {
      case 0: return static_cast<int>(random()) - 1000;
      case 1: return (random() % 1000) / 7.0;
      case 2: return (random() % 2) == 0;
      case 3: return nullptr;
      case 4: return json::array({1, "x"});
      case 5: return json::object({{"filename", "a.zip"}});
      default: {
        std::string text;
        // The "- 4" leaves out the NUL and the last three bytes of kInteresting, so the string
        // stays valid UTF-8. Otherwise dump() below would throw on it.
        for (size_t n = random() % 12; n > 0; --n) text.push_back(kInteresting[random() % (sizeof(kInteresting) - 4)]);
        return text;
      }
    }
  };
  // Skips non-objects and empty objects. Otherwise it removes one random member, replaces its
  // value, or sets "launchid" to a random value.
  auto mutateObject = [&](json& object) {
    if (!object.is_object() || object.empty()) return;
    auto it = object.begin();
    std::advance(it, random() % object.size());
    switch (random() % 3) {
      case 0: object.erase(it); break;
      case 1: it.value() = randomValue(); break;
      default: object["launchid"] = randomValue(); break;
    }
  };
  // One to three rounds. For a non-empty array, one in five rounds appends a copy of an element or
  // a random value; the rest mutate one element.
  int rounds = 1 + static_cast<int>(random() % 3);
  for (int round = 0; round < rounds; ++round) {
    if (value.is_array() && !value.empty()) {
      size_t at = random() % value.size();
      if (random() % 5 == 0) {
        value.push_back(random() % 2 ? value[at] : randomValue());
      } else {
        mutateObject(value[at]);
      }
    } else {
      mutateObject(value);
    }
  }
  // dump() gives compact JSON, so these texts differ from the seeds in spacing as well.
  return value.dump();
}

// RestartInstaller is accepted only from action texts; any type outside this list fails the check.
bool IsValidType(StepType type, bool actionText) {
  switch (type) {
    case StepType::DownloadPrerequisite:
    case StepType::DownloadFile:
    case StepType::InstallPrerequisite:
    case StepType::InstallItem:
    case StepType::Finish:
    case StepType::ManifestError:
      return true;
    case StepType::RestartInstaller:
      return actionText;
    default:
      return false;
  }
}

// A list is a single ManifestError step, or download steps each followed by their install step.
void ExpectWellFormed(const StepList& steps, bool actionText, bool finishExpected, const std::string& input) {
  // On any failed assertion below, the printed input shows which mutation caused it.
  SCOPED_TRACE(testing::PrintToString(input));
  // A lone ManifestError is the accepted error result. Anywhere else, a ManifestError fails the
  // assertion two lines down.
  if (steps.size() == 1 && steps[0].type == StepType::ManifestError) return;
  for (size_t i = 0; i < steps.size(); ++i) {
    ASSERT_TRUE(IsValidType(steps[i].type, actionText)) << static_cast<int>(steps[i].type);
    ASSERT_NE(steps[i].type, StepType::ManifestError);
    // Each download must be followed at once by its matching install, so a download as the last
    // step fails.
    if (steps[i].type == StepType::DownloadPrerequisite) {
      ASSERT_TRUE(i + 1 < steps.size() && steps[i + 1].type == StepType::InstallPrerequisite);
    }
    if (steps[i].type == StepType::DownloadFile) {
      ASSERT_TRUE(i + 1 < steps.size() && steps[i + 1].type == StepType::InstallItem);
    }
    // Nothing may follow Finish.
    if (steps[i].type == StepType::Finish) {
      ASSERT_EQ(i + 1, steps.size());
    }
  }
  // Only manifests must end in Finish; action texts may yield an empty list.
  if (finishExpected) {
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().type, StepType::Finish);
  }
}

// Widens each byte to one code unit from 0 to 255 without decoding. Invalid UTF-8 therefore
// reaches the parser as single characters rather than being replaced.
std::wstring BytesToWide(const std::string& bytes) {
  std::wstring wide;
  for (unsigned char c : bytes) wide.push_back(static_cast<wchar_t>(c));
  return wide;
}

}  // namespace

// A fixed seed makes the 256 KiB of random bytes the same on every run. The expected summary "16"
// is a single step of type 16 with no record name.
TEST(UntrustedManifest, BinaryTruncatedAndHugeFiles) {
  ScratchDir dir;
  StepBuildContext context = TestContext(dir);
  ManifestHeader header;
  std::wstring folder = L"C:\\Tavo";

  std::mt19937 random(7);
  std::string binary(256 * 1024, '\0');
  for (char& c : binary) c = static_cast<char>(random() & 0xFF);
  ASSERT_TRUE(testing_support::WriteFileBytes(dir / L"binary.ini", binary));
  EXPECT_EQ(StepSummary(ParseManifest(dir / L"binary.ini", context, header, folder)), L"16");

  const std::string seed = kSeedManifest;
  // Prefixes of length 0, 23, 46, and so on. The full text is included only if its length is a
  // multiple of 23.
  for (size_t cut = 0; cut <= seed.size(); cut += 23) {
    std::wstring path = dir / (L"cut" + std::to_wstring(cut) + L".ini");
    ASSERT_TRUE(testing_support::WriteFileBytes(path, seed.substr(0, cut)));
    // finishExpected is false because a cut seed may yield no steps at all.
    ExpectWellFormed(ParseManifest(path, context, header, folder), false, false, seed.substr(0, cut));
  }

  // Just under 16 MiB: a header, one item, and a huge section that nothing reads.
  std::string huge = "[setup]\r\n[action_a]\r\nfilename=a.zip\r\nurl=u\r\nuninstallid=a\r\ndisplayname=A\r\nmainfile=a\r\n"
                     "[notes]\r\n";
  // Each filler line is 109 bytes: "filler=" plus 100 characters plus CRLF.
  const std::string filler = "filler=" + std::string(100, 'x') + "\r\n";
  // 16u << 20 is 16,777,216 bytes. The loop below stops before a line would pass it, so `huge`
  // stays at or under that size.
  huge.reserve(16u << 20);
  while (huge.size() + filler.size() <= (16u << 20)) huge += filler;
  ASSERT_TRUE(testing_support::WriteFileBytes(dir / L"huge.ini", huge));
  // A download step, its install and Finish, each tagged with the item's display name where it has
  // one.
  EXPECT_EQ(StepSummary(ParseManifest(dir / L"huge.ini", context, header, folder)), L"9:A 13:A 14");

  // One line more is over the bound: a manifest error, with its reason in the log.
  testing_support::LogCapture log;
  // The loop stopped because one more filler would pass 16,777,216 bytes, so this file is over the
  // bound.
  ASSERT_TRUE(testing_support::WriteFileBytes(dir / L"over.ini", huge + filler));
  EXPECT_EQ(StepSummary(ParseManifest(dir / L"over.ini", context, header, folder)), L"16");
  // The log line carries the level, the path and the start of the reason.
  EXPECT_TRUE(log.Contains(L"Error The manifest " + dir / L"over.ini" + L" is too large: "));
}

// The fixed seed makes the 1500 mutations repeatable. The "player" exclusion is also exercised on
// the mutated texts.
TEST(UntrustedManifest, RandomlyMutatedManifests) {
  ScratchDir dir;
  StepBuildContext context = TestContext(dir);
  ExcludedAppList excluded;
  excluded.add(L"player");
  context.excluded = &excluded;
  std::mt19937 random(20240517);
  auto start = std::chrono::steady_clock::now();
  const int kCases = 1500;
  int errors = 0;
  for (int i = 0; i < kCases; ++i) {
    std::string text = Mutate(kSeedManifest, random);
    std::wstring path = dir / (L"m" + std::to_wstring(i) + L".ini");
    ASSERT_TRUE(testing_support::WriteFileBytes(path, text));
    ManifestHeader header;
    std::wstring folder = L"C:\\Program Files (x86)";
    // Alternates the 64-bit flag, so the 32-bit and 64-bit branches each see half of the
    // mutations.
    context.is64BitWindows = (i % 2) == 0;
    StepList steps = ParseManifest(path, context, header, folder);
    ExpectWellFormed(steps, false, true, text);
    // Any one-step list counts here as an error.
    if (steps.size() == 1) ++errors;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Reports speed and the error count; the assertion below relies only on the count.
  std::printf("%d mutated manifests in %.2f s, %d of them a ManifestError\n", kCases, seconds, errors);
  // Some mutations must leave the manifest usable, or the test explores nothing.
  EXPECT_LT(errors, kCases * 3 / 4);
}

TEST(UntrustedActionText, RandomlyMutatedActionTexts) {
  // HKLM is redirected to a private key, so writing the bookkeeping key does not touch the machine
  // or other tests.
  PrivateLocalMachine hklm;
  ASSERT_TRUE(hklm.ok());
  // The value name is the install folder and its data the display name.
  ASSERT_TRUE(manifest_test::SetRegString(HKEY_LOCAL_MACHINE, kMainBookkeepingKey, L"C:\\Tavo\\Hub", L"Tavo Hub"));
  ScratchDir dir;
  StepBuildContext context = TestContext(dir);
  std::mt19937 random(1717);
  auto start = std::chrono::steady_clock::now();
  const int kCases = 4000;
  int withSteps = 0;
  for (int i = 0; i < kCases; ++i) {
    // The five seeds are used in turn.
    const char* seed = kSeedActions[i % (sizeof(kSeedActions) / sizeof(kSeedActions[0]))];
    // Even cases keep valid JSON and odd cases mutate bytes. Combined with i % 3 below, all four
    // mixes occur in every six cases.
    std::string text = (i % 2 == 0) ? MutateJson(seed, random) : Mutate(seed, random);
    // Both the raw bytes as characters and their UTF-8 reading, which may be invalid.
    std::wstring wide = (i % 3 == 0) ? BytesToWide(text) : Utf8ToWide(text);
    // The result is ignored; this call only has to survive the input.
    ParseActionText(ActionMode::Uninstall, wide);
    ManifestHeader header;
    // Daemon mode has the same parity as the byte-level mutation, so it is only ever combined with
    // Mutate's output.
    context.daemon = (i % 2) == 1;
    StepList steps = ActionSteps(wide, context, header);
    ExpectWellFormed(steps, true, false, text);
    // Counts texts that produced real steps.
    if (!steps.empty() && steps[0].type != StepType::ManifestError) ++withSteps;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d mutated action texts in %.2f s, %d of them with steps\n", kCases, seconds, withSteps);
  // At least 401 of the 4000 texts must give steps, so the mutations do not simply destroy every
  // input.
  EXPECT_GT(withSteps, kCases / 10);
}

TEST(UntrustedActionText, DeepAndLargeJson) {
  ScratchDir dir;
  StepBuildContext context = TestContext(dir);
  ManifestHeader header;
  // Unclosed nesting: not JSON at all.
  EXPECT_EQ(StepSummary(ActionSteps(std::wstring(100000, L'['), context, header)), L"");
  // Deep but well-formed: an array whose only element is no object.
  std::wstring deep = std::wstring(20000, L'[') + std::wstring(20000, L']');
  // The outer array's only element is itself an array, not an object. The result is the single
  // step of type 16.
  EXPECT_EQ(StepSummary(ActionSteps(deep, context, header)), L"16");
  // Many items: one step list for all of them.
  std::wstring many = L"[";
  // 2000 distinct uninstall ids, so that no item can be merged with another.
  for (int i = 0; i < 2000; ++i) {
    if (i) many += L",";
    many += L"{\"uninstallid\":\"p" + std::to_wstring(i) + L"\",\"filename\":\"p.zip\",\"url\":\"u\",\"displayname\":\"P\","
            L"\"mainfile\":\"p.exe\"}";
  }
  many += L"]";
  // Two steps per item plus one Finish: 2 × 2000 + 1 = 4001.
  EXPECT_EQ(ActionSteps(many, context, header).size(), 4001u);
}
