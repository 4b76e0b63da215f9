// Action texts of the command line and the hub: items for both modes, and the steps of install
// texts in interactive, silent and hub-driven runs.
#include <gtest/gtest.h>

#include "ManifestTestSupport.h"
#include "manifest/ActionText.h"

using manifest_test::ExpectLogged;
using manifest_test::LogCapture;
using manifest_test::LogRecord;
using manifest_test::PrivateLocalMachine;
using manifest_test::SetRegDword;
using manifest_test::SetRegString;
using manifest_test::StepSummary;
using manifest_test::TestContext;
using testing_support::ScratchDir;

namespace {

using Items = std::vector<ManifestItem>;

// An uninstall item as the parser returns it for a plain name: one uninstallid member.
ManifestItem Uninstall(const std::wstring& id) { return {{L"uninstallid", id}}; }

// The bookkeeping keys as the registration leaves them: folder -> uninstall id, the shared
// component first, as it is installed first.
void RegisterProducts() {
  const std::wstring main = kMainBookkeepingKey;
  const std::wstring vl = kVlBookkeepingKey;
  // Value names are install folders and values are uninstall ids. The installfolder cases below
  // look folders up among these value names.
  ASSERT_TRUE(SetRegString(HKEY_LOCAL_MACHINE, main, L"C:\\Tavo\\1Common", L"Tavo Common"));
  ASSERT_TRUE(SetRegString(HKEY_LOCAL_MACHINE, main, L"C:\\Tavo\\2Hub", L"Tavo Hub"));
  ASSERT_TRUE(SetRegString(HKEY_LOCAL_MACHINE, main, L"C:\\Tavo\\3Player", L"Tavo Player"));
  ASSERT_TRUE(SetRegString(HKEY_LOCAL_MACHINE, vl, L"C:\\Tavo\\1CommonVL", L"Tavo Common VL"));
  ASSERT_TRUE(SetRegString(HKEY_LOCAL_MACHINE, vl, L"C:\\Tavo\\2HubVL", L"Tavo Hub VL"));
}

const wchar_t kVcKey[] = L"SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x86";
const wchar_t kNetKey[] = L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full";

// A runtime item with every element the parser requires. extra is spliced before the closing
// brace, and a repeated key there wins: with minversion 99.0 the stale-runtime case gets steps,
// while the built-in 14.38.33135.0 equals the seeded version and gives none.
std::wstring Runtime(const std::wstring& uninstallId, const std::wstring& extra) {
  return L"{\"uninstallid\":\"" + uninstallId +
         L"\",\"filename\":\"vc.exe\",\"url\":\"https://dl.example/vc.exe\",\"parameter\":\"/q\","
         L"\"displayname\":\"VC\",\"minversion\":\"14.38.33135.0\",\"checkreg\":\"SOFTWARE\\\\Microsoft\\\\VisualStudio"
         L"\\\\14.0\\\\VC\\\\Runtimes\\\\x86\"" +
         extra + L"}";
}

// A .NET item lacking minversion and checkreg, so each case supplies them, or leaves one out to
// provoke the error.
std::wstring DotNet(const std::wstring& extra) {
  return L"{\"uninstallid\":\"dotnet\",\"filename\":\"ndp.exe\",\"url\":\"https://dl.example/ndp.exe\","
         L"\"parameter\":\"/q\",\"displayname\":\"NET\"" +
         extra + L"}";
}

// An application item whose main file is the name plus ".exe" and whose url ends in the file name.
std::wstring App(const std::wstring& name, const std::wstring& file, const std::wstring& extra) {
  return L"{\"uninstallid\":\"" + name + L"\",\"filename\":\"" + file + L"\",\"url\":\"https://dl.example/" + file +
         L"\",\"displayname\":\"" + name + L"\",\"mainfile\":\"" + name + L".exe\"" + extra + L"}";
}

}  // namespace

// In uninstall mode "all" and "allVL" expand to every registered product, with the entry
// registered first coming last. Other text is matched case-sensitively and literally, so "ALL" and
// JSON with a leading blank stay plain ids. A numeric id member is dropped. An installfolder is
// matched to a main-key value name ignoring case and slash direction, and only on whole path
// components.
TEST(ActionText, UninstallForms) {
  PrivateLocalMachine hklm;
  ASSERT_TRUE(hklm.ok());
  RegisterProducts();
  struct Case {
    std::wstring text;
    Items items;
  } cases[] = {
      {L"all", {Uninstall(L"Tavo Hub"), Uninstall(L"Tavo Player"), Uninstall(L"Tavo Hub VL"),
                Uninstall(L"Tavo Common VL"), Uninstall(L"Tavo Common")}},
      {L"allVL", {Uninstall(L"Tavo Hub VL"), Uninstall(L"Tavo Common VL")}},
      {L"Tavo Player", {Uninstall(L"Tavo Player")}},
      {L"ALL", {Uninstall(L"ALL")}},
      {L" {\"uninstallid\":\"X\"}", {Uninstall(L" {\"uninstallid\":\"X\"}")}},
      {L"{\"uninstallid\":\"Tavo Hub\",\"id\":\"7\"}", {{{L"uninstallid", L"Tavo Hub"}, {L"id", L"7"}}}},
      {L"{\"uninstallid\":\"Tavo Hub\",\"id\":7}", {Uninstall(L"Tavo Hub")}},
      // Forward slashes and another letter case still find the registered folder.
      {L"{\"installfolder\":\"c:/tavo/2hub/bin\",\"id\":\"9\"}", {{{L"uninstallid", L"Tavo Hub"}, {L"id", L"9"}}}},
      {L"{\"uninstallid\":5,\"installfolder\":\"C:/Tavo/3Player\"}", {Uninstall(L"Tavo Player")}},
      {L"{\"installfolder\":\"C:\\\\Tavo\\\\3Player\\\\\"}", {Uninstall(L"Tavo Player")}},
      {L"{\"installfolder\":\"D:/Elsewhere\"}", {}},
      {L"{\"installfolder\":\"C:/Tavo/2HubPlus\"}", {}},  // another folder that starts alike
      {L"{\"installfolder\":\"C:/Tavo/2HubVL\"}", {}},    // the VL key is not consulted
      {L"{\"id\":\"x\"}", {}},
      {L"{broken", {}},
      {L"{\"uninstallid\":\"a\"} trailing", {}},
      {L"[\"Tavo Hub\"]", {}},
  };
  LogCapture log;
  for (const Case& c : cases) {
    EXPECT_EQ(ParseActionText(ActionMode::Uninstall, c.text), c.items) << testing::PrintToString(c.text);
  }
  // Uninstall mode logs nothing, not even for broken JSON.
  EXPECT_TRUE(log.records().empty());
}

TEST(ActionText, UninstallAllWithNothingRegistered) {
  PrivateLocalMachine hklm;
  ASSERT_TRUE(hklm.ok());
  // With nothing registered both expansions give no items rather than a literal one.
  EXPECT_TRUE(ParseActionText(ActionMode::Uninstall, L"all").empty());
  EXPECT_TRUE(ParseActionText(ActionMode::Uninstall, L"allVL").empty());
}

// Install mode turns JSON member values into text: integers in decimal up to the unsigned 64-bit
// maximum, doubles with six decimals, booleans as yes/no, and null, arrays and objects as empty.
// An array gives one item per element, with an empty item for a non-object element. Only broken
// JSON or trailing text logs an error; a bare name or empty text gives nothing silently.
TEST(ActionText, InstallFormsAndMemberValues) {
  struct Case {
    std::wstring text;
    Items items;
    bool logged;
  } cases[] = {
      {L"{\"filename\":\"a.zip\",\"size\":123,\"neg\":-5,\"big\":18446744073709551615,\"ratio\":1.5,\"yes\":true,"
       L"\"no\":false,\"nil\":null,\"arr\":[1],\"obj\":{},\"name\":\"\u00dcber \\u00e9t\u00e9\"}",
       {{{L"filename", L"a.zip"},
         {L"size", L"123"},
         {L"neg", L"-5"},
         {L"big", L"18446744073709551615"},
         {L"ratio", L"1.500000"},
         {L"yes", L"yes"},
         {L"no", L"no"},
         {L"nil", L""},
         {L"arr", L""},
         {L"obj", L""},
         {L"name", L"\u00dcber \u00e9t\u00e9"}}},
       false},
      {L"[{\"a\":\"1\"},{\"b\":2}]", {{{L"a", L"1"}}, {{L"b", L"2"}}}, false},
      {L"[7,{\"a\":\"x\"}]", {{}, {{L"a", L"x"}}}, false},
      {L"[]", {}, false},
      {L"{bad", {}, true},
      {L"[1,2", {}, true},
      {L"{\"a\":1} {\"b\":2}", {}, true},
      {L"Tavo Hub", {}, false},
      {L"", {}, false},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(ParseActionText(ActionMode::Install, c.text), c.items) << testing::PrintToString(c.text);
    std::vector<LogRecord> records = log.records();
    if (c.logged) {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].level, L"Error");
      EXPECT_EQ(records[0].message, L"cannot parse action: " + c.text);
    } else {
      EXPECT_TRUE(records.empty()) << testing::PrintToString(c.text);
    }
  }
}

// Seeded state: VC v14.38.33135 equals the runtime's minversion and .NET Release 528040 equals the
// "current" minversion. A current prerequisite drops its download and install pair in interactive
// runs but keeps it when hub-driven, while a 64-bit runtime on 32-bit Windows gives no steps at
// all. Any item missing required elements replaces the whole list with a single 16 step. Only an
// installer item that is an archive adds 18 when hub-driven.
TEST(ActionText, InstallSteps) {
  struct Case {
    const wchar_t* name;
    std::wstring text;
    bool daemon;
    bool is64Bit;
    std::wstring summary;
    std::vector<LogRecord> logged;
  } cases[] = {
      {L"two items and one Finish", L"[" + App(L"Hub", L"hub.zip", L"") + L"," + App(L"Player", L"player.exe", L"") + L"]",
       false, true, L"9:Hub 13:Hub 9:Player 13:Player 14", {}},
      {L"hub-driven without the hub: no Finish", L"[" + App(L"Player", L"player.exe", L"") + L"]", true, true,
       L"9:Player 13:Player", {}},
      {L"hub-driven with the hub", L"[" + App(L"Player", L"player.exe", L"") + L"," + App(L"Tavo Hub", L"hub.zip", L"") + L"]",
       true, true, L"9:Player 13:Player 9:Tavo Hub 13:Tavo Hub 14", {}},
      {L"stale runtime", Runtime(L"vcredist", L",\"minversion\":\"99.0\""), false, true, L"8:VC 12:VC 14",
       {{L"Info", L"VC Redist Reg check: reg:" + std::wstring(kVcKey) + L", x86:1, ret: 0"}}},
      {L"current runtime", Runtime(L"vcredist", L""), false, true, L"14", {}},
      {L"current runtime, hub-driven", Runtime(L"vcredist", L""), true, true, L"8:VC 12:VC", {}},
      {L"64-bit runtime on 32-bit Windows", Runtime(L"vcredist64", L""), true, false, L"", {}},
      {L"64-bit runtime on 64-bit Windows", Runtime(L"vcredist64", L""), false, true, L"14",
       {{L"Info", L"VC Redist Reg check: reg:" + std::wstring(kVcKey) + L", x86:0, ret: 1"}}},
      {L"runtime without filename", L"{\"uninstallid\":\"vcredist\"}", false, true, L"16",
       {{L"Error", L"parse ini item :vcredist error"},
        {L"Error", L"essencial elements missing- filename  url  parameter  displayname  minversion"}}},
      {L"missing .NET", DotNet(L",\"minversion\":\"528041\",\"checkreg\":\"" + std::wstring(L"SOFTWARE\\\\none") + L"\""),
       false, true, L"8:NET 12:NET 14", {}},
      {L"current .NET", DotNet(L",\"minversion\":\"528040\",\"checkreg\":\"SOFTWARE\\\\Microsoft\\\\NET Framework Setup"
                               L"\\\\NDP\\\\v4\\\\Full\""),
       false, true, L"14", {}},
      {L"current .NET, hub-driven", DotNet(L",\"minversion\":\"528040\",\"checkreg\":\"SOFTWARE\\\\Microsoft\\\\NET "
                                           L"Framework Setup\\\\NDP\\\\v4\\\\Full\""),
       true, true, L"8:NET 12:NET", {}},
      {L".NET without checkreg", DotNet(L",\"minversion\":\"1\""), false, true, L"16",
       {{L"Error", L"parse ini item :dotnet"}, {L"Error", L"essencial elements missing-     checkreg"}}},
      {L".NET without minversion", DotNet(L",\"checkreg\":\"SOFTWARE\\\\none\""), false, true, L"16",
       {{L"Error", L"parse ini item :dotnet"}, {L"Error", L"essencial elements missing- minversion"}}},
      {L"application without url, after a good one",
       L"[" + App(L"Hub", L"hub.zip", L"") + L",{\"uninstallid\":\"P\",\"filename\":\"p.exe\",\"displayname\":\"P\","
                                             L"\"mainfile\":\"p.exe\"}]",
       false, true, L"16", {{L"Error", L"essencial elements missing-  url    "}}},
      {L"installer update, hub-driven", App(L"TavoInstaller", L"inst.zip", L""), true, true,
       L"9:TavoInstaller 13:TavoInstaller 18", {}},
      {L"installer update, interactive", App(L"TavoInstaller", L"inst.zip", L""), false, true,
       L"9:TavoInstaller 13:TavoInstaller 14", {}},
      {L"installer update by id 0, hub-driven", L"[" + App(L"0", L"inst.zip", L"") + L"," + App(L"Tavo Hub", L"hub.zip", L"") + L"]",
       true, true, L"9:0 13:0 18 9:Tavo Hub 13:Tavo Hub 14", {}},
      {L"installer as a setup program: no restart", App(L"TavoInstaller", L"inst.exe", L""), true, true,
       L"9:TavoInstaller 13:TavoInstaller", {}},
      {L"unparsable", L"[{", false, true, L"", {{L"Error", L"cannot parse action: [{"}}},
      {L"no items", L"[]", false, true, L"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
    PrivateLocalMachine hklm;
    ASSERT_TRUE(hklm.ok());
    ASSERT_TRUE(SetRegString(HKEY_LOCAL_MACHINE, kVcKey, L"Version", L"v14.38.33135"));
    ASSERT_TRUE(SetRegDword(HKEY_LOCAL_MACHINE, kNetKey, L"Release", 528040));
    ScratchDir dir;
    // Each case gets its own private HKLM and scratch work folder, so registry seeds and files
    // never carry over.
    StepBuildContext context = TestContext(dir);
    context.daemon = c.daemon;
    context.is64BitWindows = c.is64Bit;
    ManifestHeader header;
    LogCapture log;
    StepList steps = ActionSteps(c.text, context, header);
    EXPECT_EQ(StepSummary(steps), c.summary);
    ExpectLogged(log.records(), c.logged);
  }
}

// Hub-driven with the runtime current, the pair is kept but the install step is flagged
// alreadyPresent and gets no repair arguments. Both steps take "id" when it is given.
TEST(ActionText, UpToDatePrerequisitesOfTheHubAreMarkedAlreadyPresent) {
  PrivateLocalMachine hklm;
  ASSERT_TRUE(hklm.ok());
  ASSERT_TRUE(SetRegString(HKEY_LOCAL_MACHINE, kVcKey, L"Version", L"v14.38.33135"));
  ScratchDir dir;
  StepBuildContext context = TestContext(dir);
  ManifestHeader header;

  context.daemon = true;
  StepList current = ActionSteps(Runtime(L"vcredist", L",\"id\":\"vc\""), context, header);
  ASSERT_EQ(StepSummary(current), L"8:VC 12:VC");
  EXPECT_FALSE(current[0].alreadyPresent);  // the download step runs as always
  EXPECT_TRUE(current[1].alreadyPresent);
  EXPECT_EQ(current[1].install_data.repairParameter, L"");
  EXPECT_EQ(current[0].id, L"vc");

  // Stale, the install step gets the parameter plus " /repair /norestart" ("/q" becomes "/q
  // /repair /norestart"). Without "id" it is named by uninstallid.
  StepList stale = ActionSteps(Runtime(L"vcredist", L",\"minversion\":\"15.0\""), context, header);
  ASSERT_EQ(StepSummary(stale), L"8:VC 12:VC");
  EXPECT_FALSE(stale[1].alreadyPresent);
  EXPECT_EQ(stale[1].install_data.repairParameter, L"/q /repair /norestart");
  EXPECT_EQ(stale[1].id, L"vcredist");
}

// The header starts at launch id 5 and launch file old.exe in each case. A numeric or
// numeric-string launchid replaces the id, launchfile replaces the file only when given, and an
// unparsable launchid sets -1 and logs an error.
TEST(ActionText, ApplicationItemsSetTheLaunchEntries) {
  ScratchDir dir;
  StepBuildContext context = TestContext(dir);
  struct Case {
    std::wstring extra;
    int launchId;
    const wchar_t* launchFile;
    LogRecord logged;
  } cases[] = {
      {L",\"launchid\":\"213\",\"launchfile\":\"hub.exe\"", 213, L"hub.exe", {L"Debug", L"Start Applicatoin Id: 213"}},
      {L",\"launchid\":389", 389, L"old.exe", {L"Debug", L"Start Applicatoin Id: 389"}},
      {L",\"launchid\":\"hub\"", -1, L"old.exe", {L"Error", L"Cannot parse lauchid: hub"}},
  };
  for (const Case& c : cases) {
    ManifestHeader header;
    header.launchId = 5;
    header.launchFile = L"old.exe";
    LogCapture log;
    ActionSteps(App(L"Hub", L"hub.zip", c.extra), context, header);
    EXPECT_EQ(header.launchId, c.launchId);
    EXPECT_EQ(header.launchFile, c.launchFile);
    ExpectLogged(log.records(), {c.logged});
  }
}
