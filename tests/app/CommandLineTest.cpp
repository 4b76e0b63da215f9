/*
 * Checks how ParseCommandLine fills RunSettings and the excluded-app list, how ApplyHandoffText
 * accepts a clipboard text, and which names IsPlainName and IsUsableInstallId allow. The main
 * table is a parameterised test: each row is one command line with the expected flags, strings and
 * hub window. Further tests cover the layout switch, the exclude list and the handoff texts. A
 * final table covers plain names and install ids.
 */
#include <gtest/gtest.h>

#include "common/PathUtil.h"
#include "common/RunSettings.h"

namespace {

// One row of the parse table: the flags are compared as 0 or 1 against the settings' booleans, the
// strings exactly, and hubWindow against the pointer value.
struct ParseCase {
  const wchar_t* commandLine;
  // expectations; -1 = don't care
  int uninstallMode, silent, daemon, acceptEula, selfUpdate, mutexCheck, useExtension, noDesktopShortcut, autoUpdate;
  const wchar_t* target;
  const wchar_t* installPath;
  const wchar_t* installId;
  unsigned hubWindow;
};

// The rows show how the parser treats its input. Switches match with or without a slash and in any
// case, but "--silent", "-silent" and "/silentx" do not. "/silent" also accepts the EULA and turns
// off self-update. "/daemon" implies silent and reads only the leading digits of its value
// ("77abc" gives 77, "xyz" 0). A later "/install y" undoes "/uninstall x". A value is taken even
// when it looks like a switch ("/installpath /silent"). "/installid" without a value keeps
// "zbtq2".
const ParseCase kCases[] = {
    // line                                            un si da eu su mc ue nd au target        path        id
    {L"TavoInstaller.exe",                               0, 0, 0, 0, 1, 1, 1, 0, 0, L"",          L"",        L"zbtq2", 0},
    {L"TavoInstaller.exe /silent",                       0, 1, 0, 1, 0, 1, 1, 0, 0, L"",          L"",        L"zbtq2", 0},
    {L"TavoInstaller.exe /daemon 123456",                0, 1, 1, 1, 0, 1, 1, 0, 0, L"",          L"",        L"zbtq2", 123456},
    {L"TavoInstaller.exe daemon",                        0, 1, 1, 1, 0, 1, 1, 0, 0, L"",          L"",        L"zbtq2", 0},
    {L"TavoInstaller.exe /daemon 77abc",                 0, 1, 1, 1, 0, 1, 1, 0, 0, L"",          L"",        L"zbtq2", 77},
    {L"TavoInstaller.exe /daemon xyz",                   0, 1, 1, 1, 0, 1, 1, 0, 0, L"",          L"",        L"zbtq2", 0},
    {L"TavoInstaller.exe /UNINSTALL all",                1, 0, 0, 0, 0, 1, 1, 0, 0, L"all",       L"",        L"zbtq2", 0},
    {L"TavoInstaller.exe /uninstall",                    1, 0, 0, 0, 0, 1, 1, 0, 0, L"",          L"",        L"zbtq2", 0},
    {L"TavoInstaller.exe uninstall \"Tavo Common\"",     1, 0, 0, 0, 0, 1, 1, 0, 0, L"Tavo Common", L"",      L"zbtq2", 0},
    {L"TavoInstaller.exe /uninstall x /install y",       0, 0, 0, 0, 0, 1, 1, 0, 0, L"y",         L"",        L"zbtq2", 0},
    {L"TavoInstaller.exe /installpath /silent",          0, 0, 0, 0, 1, 1, 1, 0, 0, L"",          L"/silent", L"zbtq2", 0},
    {L"TavoInstaller.exe /installpath \"C:\\My Apps\"",  0, 0, 0, 0, 1, 1, 1, 0, 0, L"",          L"C:\\My Apps", L"zbtq2", 0},
    {L"TavoInstaller.exe /installid tavoplus_01 /noext /NoDesktopShortcut /autoupdate /accepteula /nomutexcheck /noselfupdate /apptracking",
                                                         0, 0, 0, 1, 0, 0, 0, 1, 1, L"",          L"",        L"tavoplus_01", 0},
    {L"TavoInstaller.exe /installid",                    0, 0, 0, 0, 1, 1, 1, 0, 0, L"",          L"",        L"zbtq2", 0},
    {L"TavoInstaller.exe --silent -silent /silentx",     0, 0, 0, 0, 1, 1, 1, 0, 0, L"",          L"",        L"zbtq2", 0},
    // the program path itself is examined and matches nothing
    {L"silent",                                          0, 1, 0, 1, 0, 1, 1, 0, 0, L"",          L"",        L"zbtq2", 0},
};

class CommandLineTableTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CommandLineTableTest, Parses) {
  const ParseCase& c = GetParam();
  RunSettings s;
  ExcludedAppList excluded;
  // The parse must succeed for every row; only the resulting fields differ.
  ASSERT_TRUE(ParseCommandLine(c.commandLine, s, excluded));
  SCOPED_TRACE(testing::Message() << "line index");
  EXPECT_EQ(c.uninstallMode, !!s.uninstallMode);
  EXPECT_EQ(c.silent, !!s.silent);
  EXPECT_EQ(c.daemon, !!s.daemon);
  EXPECT_EQ(c.acceptEula, !!s.acceptEula);
  EXPECT_EQ(c.selfUpdate, !!s.selfUpdate);
  EXPECT_EQ(c.mutexCheck, !!s.mutexCheck);
  EXPECT_EQ(c.useExtension, !!s.useExtension);
  EXPECT_EQ(c.noDesktopShortcut, !!s.noDesktopShortcut);
  EXPECT_EQ(c.autoUpdate, !!s.autoUpdate);
  EXPECT_EQ(std::wstring(c.target), s.target);
  EXPECT_EQ(std::wstring(c.installPath), s.installPath);
  EXPECT_EQ(std::wstring(c.installId), s.installId);
  // The hub window is a handle built from the number, so it goes back through ULONG_PTR and is cut
  // to unsigned to compare with the row.
  EXPECT_EQ(c.hubWindow, static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(s.hubWindow)));
}

// One test instance per row of kCases, named by its index.
INSTANTIATE_TEST_SUITE_P(Lines, CommandLineTableTest, ::testing::ValuesIn(kCases));

// A layout runs without a window; the switch without its folder still asks for a layout (which
// then ends with -1), never for an installation.
TEST(CommandLineTest, LayoutTakesItsFolderAndRunsWithoutAWindow) {
  // Each case pairs a line with the folder it should give; the layout flag, silent and no
  // self-update must hold for all three.
  const struct {
    const wchar_t* line;
    const wchar_t* folder;
  } cases[] = {
      {L"TavoInstaller.exe /layout \"D:\\Offline Tavo\" /installid tavoplus", L"D:\\Offline Tavo"},
      {L"TavoInstaller.exe LAYOUT x", L"x"},
      {L"TavoInstaller.exe /installid tavoplus /layout", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.line);
    RunSettings s;
    ExcludedAppList excluded;
    // The second case shows that the switch needs no slash and no capitals; the third that
    // "/layout" at the end yields an empty folder.
    ASSERT_TRUE(ParseCommandLine(c.line, s, excluded));
    EXPECT_TRUE(s.layout);
    EXPECT_EQ(std::wstring(c.folder), s.layoutFolder);
    EXPECT_TRUE(s.silent);
    EXPECT_FALSE(s.selfUpdate);
  }
}

// Entries are lower-cased and get "tavo" in front unless they already start with it, so "tavodisc"
// is not doubled.
TEST(CommandLineTest, ExcludeAppListIsLowerCasedAndPrefixedOnce) {
  RunSettings s;
  ExcludedAppList excluded;
  ASSERT_TRUE(ParseCommandLine(L"x.exe /excludeapp PhotoStudio,tavodisc", s, excluded));
  ASSERT_EQ(2u, excluded.entries().size());
  EXPECT_EQ(L"tavophotostudio", excluded.entries()[0]);
  EXPECT_EQ(L"tavodisc", excluded.entries()[1]);
  // A file name is excluded when an entry is a prefix of its lower-cased name. The "tavo" prefix
  // is added to "PhotoStudio_Setup.EXE" before the check.
  EXPECT_TRUE(excluded.isExcluded(L"PhotoStudio_Setup.EXE")) << "prefixed with tavo, then matched by its start";
  EXPECT_TRUE(excluded.isExcluded(L"TavoDisc.zip"));
  // "tavophoto.zip" is shorter than the entry "tavophotostudio", so the entry is no prefix of it
  // and nothing matches.
  EXPECT_FALSE(excluded.isExcluded(L"tavophoto.zip"));
}

TEST(CommandLineTest, EmptyExcludeValueAddsNothing) {
  RunSettings s;
  ExcludedAppList excluded;
  // The empty quoted text is consumed as the switch's value, so the following "/silent" is still
  // read as a switch.
  ASSERT_TRUE(ParseCommandLine(L"x.exe /excludeapp \"\" /silent", s, excluded));
  EXPECT_TRUE(excluded.entries().empty());
  EXPECT_TRUE(s.silent);
}

// An empty piece would become the bare entry "tavo", which matches every product.
TEST(CommandLineTest, EmptyPiecesOfExcludeListAreSkipped) {
  const struct {
    const wchar_t* line;
    std::vector<std::wstring> entries;
  } cases[] = {
      {L"x.exe /excludeapp \"a,,b\"", {L"tavoa", L"tavob"}},
      {L"x.exe /excludeapp a,", {L"tavoa"}},
      {L"x.exe /excludeapp ,a", {L"tavoa"}},
      {L"x.exe /excludeapp \",,\"", {}},
  };
  for (const auto& c : cases) {
    RunSettings s;
    ExcludedAppList excluded;
    ASSERT_TRUE(ParseCommandLine(c.line, s, excluded));
    EXPECT_EQ(c.entries, excluded.entries()) << c.line;
    // With no bare "tavo" entry, an unrelated product name must stay allowed in every case.
    EXPECT_FALSE(excluded.isExcluded(L"TavoCut_Setup.exe")) << c.line;
  }
}

// One clipboard text, whether ApplyHandoffText should take it, and the app name and use-case id it
// should leave in the settings.
struct HandoffCase {
  const char* name;
  const wchar_t* text;
  bool taken;
  const wchar_t* appName;
  const wchar_t* usecaseId;
};

// The tag must match exactly, including letter case, and must be a string inside a JSON object. A
// non-string appName is ignored while the text is still taken. Truncated or non-JSON text is
// refused, and non-ASCII names survive the round trip.
const HandoffCase kHandoffs[] = {
    {"right tag", L"{\"howtoTag\":\"3B9BF6C3-8752-40F3-AED8-82BE73905455\",\"appName\":\"Tavo Cut\",\"usecaseId\":\"u7\",\"startApp\":\"yes\"}",
     true, L"Tavo Cut", L"u7"},
    {"tag in lower case", L"{\"howtoTag\":\"3b9bf6c3-8752-40f3-aed8-82be73905455\",\"appName\":\"Tavo Cut\"}", false, L"", L""},
    {"tag not a string", L"{\"howtoTag\":1,\"appName\":\"Tavo Cut\"}", false, L"", L""},
    {"appName a number", L"{\"howtoTag\":\"3B9BF6C3-8752-40F3-AED8-82BE73905455\",\"appName\":5,\"usecaseId\":\"u\"}", true, L"", L"u"},
    {"not an object", L"[\"3B9BF6C3-8752-40F3-AED8-82BE73905455\"]", false, L"", L""},
    {"not json", L"hello clipboard", false, L"", L""},
    {"truncated json", L"{\"howtoTag\":\"3B9BF6C3-8752-40F3-AED8-82BE73905455\",\"appName\":\"x", false, L"", L""},
    {"empty", L"", false, L"", L""},
    {"non-ASCII app name", L"{\"howtoTag\":\"3B9BF6C3-8752-40F3-AED8-82BE73905455\",\"appName\":\"T\u00e4vo \u5f71\u50cf\"}", true,
     L"T\u00e4vo \u5f71\u50cf", L""},
};

class ClipboardHandoffTest : public ::testing::TestWithParam<HandoffCase> {};

TEST_P(ClipboardHandoffTest, AcceptsOnlyTheTaggedObject) {
  const HandoffCase& c = GetParam();
  RunSettings s;
  // A refused text must leave both fields empty, so no partial copy is made before the tag check.
  EXPECT_EQ(c.taken, ApplyHandoffText(c.text, s));
  EXPECT_EQ(std::wstring(c.appName), s.appName);
  EXPECT_EQ(std::wstring(c.usecaseId), s.usecaseId);
}

// Test names may hold only letters, digits and underscores, so every other character of the case
// name becomes '_' ("tag in lower case" gives "tag_in_lower_case").
INSTANTIATE_TEST_SUITE_P(Texts, ClipboardHandoffTest, ::testing::ValuesIn(kHandoffs),
                         [](const ::testing::TestParamInfo<HandoffCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name.push_back(isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                           return name;
                         });

}  // namespace

namespace {

// The install id names the working folder and the file names of a manifest name files in it:
// both must stay plain names.
TEST(PlainNames, InstallIdsAndFileNames) {
  struct Case {
    std::wstring name;
    bool plain;
  };
  // Refused are separators and drive colons, "." and "..", the empty name, wildcards, quotes,
  // angle brackets, pipes and control characters. A trailing dot or blank is refused, and so is a
  // reserved device name in any case, with or without extensions (COM1, aux.exe, CON.tar.gz, "com1
  // .exe", CONIN$, a superscript digit). Names that only resemble them (COM10, NULL.exe,
  // console.exe, LPT.exe) pass. The length limit lies between 255 and 256 characters.
  const Case cases[] = {
      {L"zbtq2", true},          {L"tavoplus_01", true},   {L"Setup v2.exe", true},  {L"COM10.exe", true},
      {L"NULL.exe", true},       {L"console.exe", true},   {L"LPT.exe", true},       {L"a..b", true},
      {L"..\\..\\x", false},     {L"x\\..\\..\\windows\\x", false},                  {L"C:\\x", false},
      {L"a:b", false},           {L"a/b", false},          {L"..", false},           {L".", false},
      {L"", false},              {L"a*", false},           {L"a?", false},           {L"a\"b", false},
      {L"a<b", false},           {L"a|b", false},          {L"tab\tname", false},    {L"x.", false},
      {L"x ", false},            {L"COM1", false},         {L"COM1.exe", false},     {L"aux.exe", false},
      {L"NUL.exe", false},       {L"nul", false},          {L"CON.tar.gz", false},   {L"PRN", false},
      {L"LPT9.msi", false},      {L"COM0", false},         {L"com1 .exe", false},    {L"CONIN$", false},
      {L"COM\u00B9.exe", false}, {std::wstring(255, L'a'), true},                    {std::wstring(256, L'a'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.plain, IsPlainName(c.name)) << testing::PrintToString(c.name);
  // An install id is limited to kMaxInstallIdLength characters and must also be a plain name,
  // which "AUX" is not.
  EXPECT_TRUE(IsUsableInstallId(std::wstring(kMaxInstallIdLength, L'a')));
  EXPECT_FALSE(IsUsableInstallId(std::wstring(kMaxInstallIdLength + 1, L'a')));
  EXPECT_FALSE(IsUsableInstallId(L"..\\..\\x"));
  EXPECT_FALSE(IsUsableInstallId(L"AUX"));
}

}  // namespace
