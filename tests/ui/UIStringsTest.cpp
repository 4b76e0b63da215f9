// The strings cache: filling it for a language, the primary-language tables, placeholders
// filled at load time, ids outside the cache and what a language change reloads.
#include <gtest/gtest.h>

#include "InstallerResources.h"
#include "common/StringUtil.h"
#include "common/TextConvert.h"
#include "ui/Languages.h"
#include "common/StringTable.h"
#include "ui/UIStrings.h"

namespace {

class UIStringsCache : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(resources_.loaded()) << "cannot map TavoInstaller.exe"; }
  void TearDown() override { SetUiLanguage(kEnglishTable); }

  static std::wstring TableText(LANGID table, UINT id) {
    std::wstring text;
    LoadTableString(table, id, text);
    return text;
  }

  InstallerResources resources_;
  UIStringsCommunicationFree strings_;
};

}  // namespace

TEST_F(UIStringsCache, FillsEveryCachedIdWithTheProductNameFilledIn) {
  ASSERT_TRUE(strings_.SetLanguage(0x0409));
  CUIStrings copy = strings_.Copy();
  EXPECT_EQ(copy.Language(), 0x0409);
  EXPECT_EQ(copy.Size(), CachedStringIds().size());
  EXPECT_EQ(copy.GetString(143).rfind(L"Tavo Installer requires that your computer", 0), 0u) << WideToUtf8(copy.GetString(143));
  EXPECT_EQ(copy.GetString(130), L"Help us make Tavo Installer better");
  EXPECT_EQ(copy.GetString(133), L"Install Now");
  // Placeholders other than the product name stay for the screens to fill.
  EXPECT_EQ(copy.GetString(361), L"[FREESPACE] GB free of [TOTALSPACE] GB");
  EXPECT_EQ(copy.GetString(380), L"");  // cached, but the tables have no such text
}

TEST_F(UIStringsCache, IdOutsideTheCacheIsEmptyAndThenCached) {
  strings_.SetLanguage(0x0409);
  CUIStrings copy = strings_.Copy();
  // 135 and 324 exist in the table but are not among the cached ids.
  for (UINT id : {135u, 324u, 9999u}) {
    EXPECT_FALSE(copy.Contains(id));
    EXPECT_EQ(copy.GetString(id), L"");
    EXPECT_TRUE(copy.Contains(id));
  }
  EXPECT_EQ(copy.Size(), CachedStringIds().size() + 3);
}

TEST_F(UIStringsCache, FullIdsOfPrimaryOnlyTablesFindThem) {
  struct Case {
    LANGID asked;
    LANGID table;
  };
  for (Case c : {Case{0x0813, 0x0013}, Case{0x0413, 0x0013}, Case{0x0405, 0x0005}, Case{0x041D, 0x001D},
                 Case{0x081D, 0x001D}, Case{0x0013, 0x0013}, Case{0x0C0A, 0x0C0A}}) {
    SCOPED_TRACE(c.asked);
    EXPECT_EQ(ResolveTableLanguage(c.asked), c.table);
    ASSERT_TRUE(strings_.SetLanguage(c.asked));
    CUIStrings copy = strings_.Copy();
    EXPECT_EQ(copy.Language(), c.asked);
    EXPECT_EQ(copy.GetString(133), TableText(c.table, 133));
    EXPECT_NE(copy.GetString(133), L"Install Now");
  }
}

TEST_F(UIStringsCache, DutchBelgiumUserGetsTheDutchEntryAndTexts) {
  LANGID chosen = StartupLanguage(0x0813);
  EXPECT_EQ(chosen, 0x0013);
  ASSERT_TRUE(strings_.SetLanguage(chosen));
  EXPECT_EQ(strings_.Copy().GetString(133), TableText(0x0013, 133));
}

TEST_F(UIStringsCache, LanguagesWithoutATable) {
  // A Ukrainian user is given the English entry ...
  LANGID chosen = StartupLanguage(0x0422);
  EXPECT_EQ(chosen, 0x0409);
  ASSERT_TRUE(strings_.SetLanguage(chosen));
  EXPECT_EQ(strings_.Copy().GetString(133), L"Install Now");
  // ... while filling the cache for a language without a table leaves every text empty.
  EXPECT_EQ(ResolveTableLanguage(0x0422), 0);
  EXPECT_EQ(ResolveTableLanguage(0x0809), 0);  // English is stored under en-US only
  EXPECT_FALSE(strings_.SetLanguage(0x0422));
  CUIStrings copy = strings_.Copy();
  EXPECT_EQ(copy.Language(), 0x0422);
  EXPECT_EQ(copy.GetString(133), L"");
  EXPECT_EQ(copy.GetString(143), L"");
}

TEST_F(UIStringsCache, SwitchingToJapaneseReloadsEveryCachedText) {
  ApplyLanguageChange(0x0409);
  CUIStrings english = UIStrings().Copy();
  ApplyLanguageChange(0x0411);
  CUIStrings japanese = UIStrings().Copy();
  EXPECT_EQ(japanese.Language(), 0x0411);
  size_t changed = 0;
  for (UINT id : CachedStringIds()) {
    std::wstring expected = TableText(0x0411, id);
    ReplaceAll(expected, L"[PRODUCTNAME]", L"Tavo Installer");
    EXPECT_EQ(japanese.GetString(id), expected) << id;
    if (japanese.GetString(id) != english.GetString(id)) ++changed;
  }
  EXPECT_GT(changed, CachedStringIds().size() - 3);  // all but "OK" and the empty 380
  // Texts loaded directly from the tables follow the new language too.
  EXPECT_EQ(UiLanguage(), 0x0411);
  EXPECT_EQ(LoadUiString(324), TableText(0x0411, 324));
  EXPECT_NE(LoadUiString(324), TableText(0x0409, 324));
}

TEST_F(UIStringsCache, DirectlyLoadedTextsFollowTheUiLanguage) {
  struct Case {
    LANGID ui;
    LANGID table;
  };
  for (Case c : {Case{0x0407, 0x0407}, Case{0x0813, 0x0013}, Case{0x0422, 0x0409}, Case{0x0809, 0x0409}}) {
    SCOPED_TRACE(c.ui);
    SetUiLanguage(c.ui);
    EXPECT_EQ(LoadUiString(256), TableText(c.table, 256));
    EXPECT_EQ(LoadUiString(9999), L"");
  }
}

TEST_F(UIStringsCache, SlidesComeFromTheCache) {
  strings_.SetLanguage(0x0407);
  EXPECT_EQ(strings_.SlideCount(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(strings_.SlideTitle(i), TableText(0x0407, 226 + 2 * i));
    EXPECT_EQ(strings_.SlideText(i), TableText(0x0407, 227 + 2 * i));
  }
  EXPECT_EQ(strings_.SlideTitle(4), TableText(0x0407, 226));
  EXPECT_EQ(strings_.SlideText(-1), TableText(0x0407, 227));
}

TEST(UIStringsText, AmpersandsOfProductNamesAreDoubled) {
  EXPECT_EQ(EscapeAmpersands(L"Tools & Effects & More"), L"Tools && Effects && More");
  EXPECT_EQ(EscapeAmpersands(L"&&"), L"&&&&");
  EXPECT_EQ(EscapeAmpersands(L"Tavo Hub"), L"Tavo Hub");
}
