// The string tables of the real program: every translation carries exactly the English ids,
// keeps each text's placeholders and actually translates it.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <vector>

#include "InstallerResources.h"
#include "common/StringUtil.h"
#include "common/TextConvert.h"
#include "resources/ProductCatalog.h"
#include "common/StringTable.h"
#include "ui/UIStrings.h"

namespace {

class StringTables : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(resources_.loaded()) << "cannot map TavoInstaller.exe"; }
  InstallerResources resources_;
};

std::vector<std::wstring> Placeholders(const std::wstring& text) {
  static const std::wregex token(L"\\[[^\\[\\]]*\\]|</?a>");
  std::vector<std::wstring> found;
  for (std::wsregex_iterator it(text.begin(), text.end(), token), end; it != end; ++it) found.push_back(it->str());
  std::sort(found.begin(), found.end());
  return found;
}

// True when nothing in `text` needs translating: product names, placeholders, numbers and
// punctuation only.
bool NeedsNoTranslation(std::wstring text) {
  std::vector<std::wstring> names = {L"Tavo Installer", L"TavoInstaller", L"Tavo"};
  for (const auto& product : kCatalogProducts) names.insert(names.begin(), product.displayName);
  text = std::regex_replace(text, std::wregex(L"\\[[^\\[\\]]*\\]|</?a>"), L" ");
  for (const auto& name : names) ReplaceAll(text, name, L" ");
  return std::all_of(text.begin(), text.end(), [](wchar_t c) { return !iswalpha(c); });
}


// Texts a language rightly shares with English: the button word "OK", and "Start" where the
// language itself says "Start".
bool MayEqualEnglish(LANGID table, UINT id) {
  if (id >= 258 && id <= 280) return true;  // each language's own name, in every table
  if (id == 257) return true;
  const bool startIsNative = table == 0x0406 || table == 0x0414;  // Danish, Norwegian
  return startIsNative && (id == 135 || id == 149);
}

std::wstring LeadingBlanks(const std::wstring& text) { return text.substr(0, text.find_first_not_of(L' ')); }

}  // namespace

TEST_F(StringTables, EveryLanguageHasItsTableUnderTheListedId) {
  std::set<LANGID> expected = {kEnglishTable};
  for (const auto& language : kTranslatedTables) expected.insert(language.tableId);
  EXPECT_EQ(StringTableLanguages(), expected);
}

TEST_F(StringTables, EnglishHasEveryTextTheScreensUse) {
  std::set<UINT> used(CachedStringIds().begin(), CachedStringIds().end());
  for (UINT id : {103u, 135u, 147u, 148u, 315u, 316u, 317u, 318u, 324u, 325u, 326u}) used.insert(id);
  for (UINT id = 258; id <= 280; ++id) used.insert(id);
  for (UINT id = 329; id <= 344; ++id) used.insert(id);
  for (UINT id = 378; id <= 388; ++id) used.insert(id);
  for (UINT id = 1042; id <= 1048; ++id) used.insert(id);
  used.erase(380);  // cached by the loader but shown by no screen: the tables have no text for it

  std::map<UINT, std::wstring> english = ReadStringTable(kEnglishTable);
  for (UINT id : used) EXPECT_TRUE(english.count(id)) << "English text " << id << " is missing";
  for (const auto& product : kCatalogProducts)
    EXPECT_TRUE(english.count(product.descriptionId)) << WideToUtf8(product.displayName);
  EXPECT_EQ(english[143].rfind(L"[PRODUCTNAME] requires", 0), 0u);
  EXPECT_EQ(english[370], L" <a>Check our online FAQs.</a>");
}

// Non-Latin scripts must survive the trip from the UTF-8 sources through the resource
// compiler: the language names are the same in every table and are compared here as wide text.
TEST_F(StringTables, LanguageNamesAreIdenticalInEveryTable) {
  const std::map<UINT, std::wstring> names = {
      {258, L"\u4E2D\u6587 (\u7E41\u9AD4)"}, {259, L"\u4E2D\u6587 (\u7B80\u4F53)"},
      {260, L"\u010Cesky"},                  {263, L"English (United States)"},
      {265, L"Fran\u00E7ais (Standard)"},    {267, L"\u0395\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC"},
      {270, L"\u65E5\u672C\u8A9E"},          {271, L"\uD55C\uAD6D\uC5B4"},
      {274, L"Portugu\u00EAs (Padr\u00E3o)"}, {276, L"\u0420\u0443\u0441\u0441\u043A\u0438\u0439"},
      {279, L"\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22"}, {280, L"T\u00FCrk\u00E7e"},
  };
  std::map<UINT, std::wstring> english = ReadStringTable(kEnglishTable);
  for (const auto& [id, text] : names) EXPECT_EQ(english[id], text) << id;
  for (const auto& language : kTranslatedTables) {
    std::map<UINT, std::wstring> table = ReadStringTable(language.tableId);
    for (UINT id = 258; id <= 280; ++id) EXPECT_EQ(table[id], english[id]) << language.name << " " << id;
  }
}

TEST_F(StringTables, EveryTranslationMatchesTheEnglishTable) {
  std::map<UINT, std::wstring> english = ReadStringTable(kEnglishTable);
  ASSERT_GT(english.size(), 150u);
  for (const auto& language : kTranslatedTables) {
    SCOPED_TRACE(language.name);
    std::map<UINT, std::wstring> table = ReadStringTable(language.tableId);
    for (const auto& [id, text] : english) {
      auto found = table.find(id);
      if (found == table.end()) {
        ADD_FAILURE() << "missing " << id;
        continue;
      }
      const std::wstring& translated = found->second;
      EXPECT_EQ(Placeholders(translated), Placeholders(text)) << id << ": " << WideToUtf8(translated);
      EXPECT_EQ(LeadingBlanks(translated), LeadingBlanks(text)) << id;
      if (translated == text && !MayEqualEnglish(language.tableId, id) && !NeedsNoTranslation(text))
        ADD_FAILURE() << "untranslated " << id << ": " << WideToUtf8(text);
    }
    for (const auto& entry : table)
      EXPECT_TRUE(english.count(entry.first)) << "id " << entry.first << " is not in the English table";
  }
}
