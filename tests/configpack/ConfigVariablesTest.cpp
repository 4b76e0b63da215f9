// The variable table of a configuration document and the expansion of texts with it.
#include <gtest/gtest.h>

#include "configpack/ConfigVariables.h"
#include "support/TestSupport.h"

namespace {

using testing_support::LogCapture;

// Fixed values, so that every expected string in these tests is the same on any machine;
// hasAppData is true here, so %appdata% is defined unless a test clears it.
VariableEnvironment FixedEnvironment() {
  VariableEnvironment environment;
  environment.timestamp = L"2026-12-12 22:00:00";
  environment.programData = L"C:\\ProgramData";
  environment.publicFolder = L"C:\\Users\\Public";
  environment.systemRoot = L"C:\\windows";
  environment.commonFiles = L"C:\\Program Files (x86)\\Common Files";
  environment.hasAppData = true;
  environment.appData = L"C:\\Users\\me\\AppData\\Roaming";
  return environment;
}

// Parsing with exceptions off turns malformed JSON into a discarded value instead of throwing. The
// table is built and then given its substitution pass, so tests see values after cross-references
// are resolved. The default package path has a backslash, which is what makes %~dp0 exist.
VariableTable TableFor(const char* json, const std::wstring& packagePath = L"C:\\pkg\\tavopack.bin") {
  nlohmann::json document = nlohmann::json::parse(json, nullptr, false);
  VariableTable table = BuildVariableTable(document, packagePath, FixedEnvironment());
  SubstituteVariables(table);
  return table;
}

// Only scalar members become variables: true and false become yes and no, and numbers become their
// text. An object, an array or null defines nothing. %~dp0 is the package folder with its trailing
// backslash, so "%~dp0app" gives C:\pkg\app.
TEST(ConfigVariables, BuiltInsAndScalarMembersDefineVariables) {
  VariableTable table = TableFor(R"({"appdir": "%~dp0app", "on": true, "off": false, "n": 12, "f": 1.5,
                                     "obj": {}, "arr": [], "nul": null})");
  EXPECT_EQ(L"C:\\pkg\\", table[L"%~dp0"]);
  EXPECT_EQ(L"C:\\pkg\\app", table[L"%appdir%"]);
  EXPECT_EQ(L"yes", table[L"%on%"]);
  EXPECT_EQ(L"no", table[L"%off%"]);
  EXPECT_EQ(L"12", table[L"%n%"]);
  EXPECT_EQ(L"1.5", table[L"%f%"]);
  EXPECT_EQ(0u, table.count(L"%obj%") + table.count(L"%arr%") + table.count(L"%nul%"));
  EXPECT_EQ(L"2026-12-12 22:00:00", table[L"%Timestamp%"]);
  EXPECT_EQ(L"C:\\Users\\me\\AppData\\Roaming", table[L"%appdata%"]);
  EXPECT_EQ(L"C:\\Program Files (x86)\\Common Files", table[L"%commonfiles%"]);
}

// A bare file name without a backslash yields no %~dp0. With hasAppData false there is no
// %appdata%, even though appData still holds a path.
TEST(ConfigVariables, PackageFolderOnlyForAPathWithABackslashAndAppDataOnlyWhenKnown) {
  VariableEnvironment environment = FixedEnvironment();
  environment.hasAppData = false;
  VariableTable table = BuildVariableTable(nlohmann::json::object(), L"tavopack.bin", environment);
  EXPECT_EQ(0u, table.count(L"%~dp0"));
  EXPECT_EQ(0u, table.count(L"%appdata%"));
}

// nlohmann::json keeps an object's keys sorted, so members are visited as a, b, c whatever their
// order in the text. Traced: a keeps "%b%\x" until the pass, b becomes C:\pkg\bin, and the pass
// then resolves %b% everywhere.
TEST(ConfigVariables, LaterMembersSeeEarlierOnesAndTheSubstitutionPassResolvesTheRest) {
  // "a" is built before "b" exists; the substitution pass fills it in afterwards.
  VariableTable table = TableFor(R"({"b": "%~dp0bin", "a": "%b%\\x", "c": "%a%\\y"})");
  EXPECT_EQ(L"C:\\pkg\\bin", table[L"%b%"]);
  EXPECT_EQ(L"C:\\pkg\\bin\\x", table[L"%a%"]);
  EXPECT_EQ(L"C:\\pkg\\bin\\x\\y", table[L"%c%"]);
}

// Each occurrence is replaced once with the original value and the result is not expanded again.
// This is why a self-reference ends instead of growing forever.
TEST(ConfigVariables, AValueHoldingItsOwnNameIsReplacedOncePerOccurrence) {
  VariableTable table = TableFor(R"({"self": "<%self%|%self%>"})");
  EXPECT_EQ(L"<<%self%|%self%>|<%self%|%self%>>", table[L"%self%"]);
}

TEST(ConfigVariables, ExpansionLogsWhatIsLeftUnlessItIsAFileTypePlaceholder) {
  LogCapture log;
  VariableTable table = TableFor(R"({"dir": "D:\\x"})");
  struct Case {
    const wchar_t* text;
    const wchar_t* expected;
    bool logged;
  } cases[] = {
      {L"plain text", L"plain text", false},
      {L"%dir%\\a %dir%", L"D:\\x\\a D:\\x", false},
      {L"%undefined%\\a", L"%undefined%\\a", true},
      {L"\"%dir%\\p.exe\" \"%1\"", L"\"D:\\x\\p.exe\" \"%1\"", false},
      {L"%L and 100%", L"%L and 100%", false},
      {L"%DIR%", L"%DIR%", true},  // names are matched with their letter case
  };
  for (const Case& c : cases) {
    std::wstring line = L"It seems the original str is not fully parsed, oriStr: " + std::wstring(c.text);
    // Counting before and after each call ties a log line to its own case, even when an earlier
    // case logged the same text.
    size_t before = log.Count(line);
    EXPECT_EQ(c.expected, ExpandVariables(c.text, table)) << c.text;
    EXPECT_EQ(c.logged ? 1u : 0u, log.Count(line) - before) << c.text;
  }
}

}  // namespace
