/*
 * Maps any Windows UI language id onto one of the installer's selectable languages and switches
 * the strings cache to it. LanguageList fixes the list order, and LanguagePosition picks an entry
 * through EntryMatches, falling back to English. LanguageAt turns a list position back into an id,
 * so both the start-up choice and the language box pass through positions.
 */
#include "ui/Languages.h"

#include "common/StringTable.h"
#include "ui/UIStrings.h"

namespace {
constexpr LANGID kEnglishUs = 0x0409;
// Ids of 0x0400 and above carry a sub-language; below it only the primary language.
constexpr LANGID kFirstFullId = 0x0400;
constexpr LANGID kPrimaryMask = 0x03FF;

// A full-id entry needs an exact match, while a primary-only entry takes any id of its primary
// language: 0x0813 & 0x03FF is 0x0013, so 0x0813 lands on the 0x0013 entry.
bool EntryMatches(LANGID entry, LANGID languageId) {
  if (entry >= kFirstFullId) return entry == languageId;
  return (languageId & kPrimaryMask) == entry;
}
}  // namespace

const std::vector<LanguageEntry>& LanguageList() {
  static const std::vector<LanguageEntry> list = {
      {0x0404, 258}, {0x0804, 259}, {0x0405, 260}, {0x0406, 261}, {0x0013, 262}, {0x0409, 263},
      {0x040B, 264}, {0x040C, 265}, {0x0407, 266}, {0x0408, 267}, {0x040E, 268}, {0x0410, 269},
      {0x0411, 270}, {0x0412, 271}, {0x0414, 272}, {0x0415, 273}, {0x0816, 274}, {0x0416, 275},
      {0x0419, 276}, {0x0C0A, 277}, {0x041D, 278}, {0x041E, 279}, {0x041F, 280},
  };
  return list;
}

int LanguagePosition(LANGID languageId) {
  const auto& list = LanguageList();
  // The first entry that matches wins, so the list order decides between entries.
  for (size_t i = 0; i < list.size(); ++i) {
    if (EntryMatches(list[i].languageId, languageId)) return static_cast<int>(i);
  }
  // Reached only when no entry serves the id.
  for (size_t i = 0; i < list.size(); ++i) {
    if (EntryMatches(list[i].languageId, kEnglishUs)) return static_cast<int>(i);
  }
  return 0;
}

LANGID LanguageAt(int position) {
  const auto& list = LanguageList();
  // A combo box with no selection reports -1, which ends here as English.
  if (position < 0 || static_cast<size_t>(position) >= list.size()) return kEnglishUs;
  return list[position].languageId;
}

LANGID StartupLanguage(LANGID userDefaultUiLanguage) {
  return LanguageAt(LanguagePosition(userDefaultUiLanguage));
}

bool NeedsWrapAnywhere(LANGID languageId) {
  return languageId == 0x0411 || languageId == 0x0804 || languageId == 0x0404 || languageId == 0x041E;
}

LANGID ApplyStartupLanguage() {
  LANGID language = StartupLanguage(GetUserDefaultUILanguage());
  UIStrings().SetLanguage(language);
  return language;
}

void ApplyLanguageChange(LANGID languageId) {
  SetUiLanguage(languageId);
  UIStrings().SetLanguage(languageId);
}
