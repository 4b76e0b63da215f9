// The language list, the positions found for users' UI languages and the locale names.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "common/TextConvert.h"
#include "ui/Languages.h"
#include "ui/LocaleNames.h"

// Each case feeds one id to LanguagePosition. The last group shows that ids without an entry of
// their own, such as 0x0809 or 0, fall back to position 5, which is the position 0x0409 has.
TEST(LanguageList, PositionsOfUserLanguages) {
  struct Case {
    LANGID language;
    int position;
  };
  // 0x0013, 0x0413 and 0x0813 all land on 4. 0x0809 and 0x080C share low bits with the listed
  // 0x0409 and 0x040C, yet they still get the fallback.
  const Case cases[] = {
      {0x0404, 0},  {0x0804, 1},  {0x0405, 2},  {0x0013, 4},  {0x0413, 4},  {0x0813, 4},
      {0x0409, 5},  {0x040C, 7},  {0x0407, 8},  {0x0411, 12}, {0x0816, 16}, {0x0416, 17},
      {0x0C0A, 19}, {0x041D, 20}, {0x041F, 22},
      // Full-id entries match only themselves; everything without an entry gets English.
      {0x0809, 5},  {0x0C04, 5},  {0x080C, 5},  {0x040A, 5},  {0x0005, 5},  {0x0422, 5},  {0x0000, 5},
  };
  for (const Case& c : cases) EXPECT_EQ(LanguagePosition(c.language), c.position) << std::hex << c.language;
}

TEST(LanguageList, LanguageAtAndTheStartupChoice) {
  // The list holds 23 entries whose name string ids run on from 258, so entry 22 uses 280.
  // Position and LanguageAt must give back the same index for every entry.
  ASSERT_EQ(LanguageList().size(), 23u);
  for (int i = 0; i < 23; ++i) {
    EXPECT_EQ(LanguageList()[i].nameStringId, 258u + i);
    EXPECT_EQ(LanguageAt(i), LanguageList()[i].languageId);
    EXPECT_EQ(LanguagePosition(LanguageAt(i)), i);
  }
  // Indexes outside 0..22 give 0x0409 instead of failing.
  EXPECT_EQ(LanguageAt(-1), 0x0409);
  EXPECT_EQ(LanguageAt(23), 0x0409);
  // StartupLanguage maps 0x0813 onto the listed 0x0013 and the unlisted 0x0422 onto 0x0409. It
  // returns a listed id such as 0x041E unchanged.
  EXPECT_EQ(StartupLanguage(0x0813), 0x0013);
  EXPECT_EQ(StartupLanguage(0x0422), 0x0409);
  EXPECT_EQ(StartupLanguage(0x041E), 0x041E);
}

TEST(LanguageList, WrapAnywhereForLanguagesWithoutBlanksBetweenWords) {
  std::set<LANGID> wrapping;
  for (const auto& entry : LanguageList())
    if (NeedsWrapAnywhere(entry.languageId)) wrapping.insert(entry.languageId);
  // Only these four of the 23 entries break between any characters. The set comparison fails on an
  // extra entry as well as on a missing one.
  EXPECT_EQ(wrapping, (std::set<LANGID>{0x0411, 0x0804, 0x0404, 0x041E}));
}

TEST(LocaleNames, KnownAndUnknownIds) {
  // An id without a table entry gives an empty name, not a fallback name.
  const std::pair<LANGID, const wchar_t*> cases[] = {
      {0x0409, L"en-US"}, {0x0436, L"af-ZA"},  {0x041C, L"sq-AL"},      {0x0813, L"nl-BE"},
      {0x0C0A, L"es-ES"}, {0x0804, L"zh-CN"},  {0x0404, L"zh-TW"},      {0x041E, L"th-TH"},
      {0x0816, L"pt-PT"}, {0x2409, L"en-029"}, {0x0850, L"mn-Mong-CN"}, {0x046A, L"yo-NG"},
      // Without an entry: primary-only ids, unused ids and 0, the table's end marker.
      {0x0013, L""},      {0x0009, L""},       {0x1234, L""},           {0x0000, L""},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(LocaleNameOf(id), name) << std::hex << id;
}

TEST(LocaleNames, TableShape) {
  // The table has 206 slots: 205 named entries and a final one with id 0 that ends it. For that
  // reason the loop stops one short of the size.
  ASSERT_EQ(LocaleNameTableSize(), 206u);
  const LocaleNameEntry* table = LocaleNameTable();
  EXPECT_EQ(table[205].languageId, 0);
  std::set<LANGID> ids;
  std::set<std::wstring> names;
  // Accepts two or three lowercase letters, then an optional four-letter script, then a two-letter
  // region or 029, so both "mn-Mong-CN" and "en-029" match.
  const std::wregex shape(L"[a-z]{2,3}(-[A-Z][a-z]{3})?-([A-Z]{2}|029)");
  for (size_t i = 0; i + 1 < LocaleNameTableSize(); ++i) {
    EXPECT_NE(table[i].languageId, 0) << i;
    // The second member of insert's result is false for a repeat, so every id and every name must
    // be unique.
    EXPECT_TRUE(ids.insert(table[i].languageId).second) << "repeated id " << std::hex << table[i].languageId;
    EXPECT_TRUE(names.insert(table[i].name).second) << "repeated " << WideToUtf8(table[i].name);
    EXPECT_TRUE(std::regex_match(std::wstring(table[i].name), shape)) << WideToUtf8(table[i].name);
  }
}
