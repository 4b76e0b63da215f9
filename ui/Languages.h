// The selectable UI languages (in the order the language list shows them), the start-up
// choice among them and what changing the language reloads.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

struct LanguageEntry {
  LANGID languageId;  // a full language id, or a primary id alone (Dutch)
  UINT nameStringId;  // the language's own name, the same text in every table
};

const std::vector<LanguageEntry>& LanguageList();

// Position of the entry that serves `languageId`: a full-id entry must be equal, a
// primary-only entry matches any id of that primary language. Without a match the English
// entry's position (0 when there is none).
int LanguagePosition(LANGID languageId);

// Language id at `position`; 0x0409 outside the list.
LANGID LanguageAt(int position);

// The list entry chosen for a user whose default UI language is `userDefaultUiLanguage`.
LANGID StartupLanguage(LANGID userDefaultUiLanguage);

// Japanese, both Chinese and Thai: text without blanks between words, so the screen text's
// link must be allowed to wrap anywhere.
bool NeedsWrapAnywhere(LANGID languageId);

// Start-up: chooses the entry for the user's default UI language and fills the strings
// cache for it. Returns the chosen language id (the window's start-up UI language).
LANGID ApplyStartupLanguage();

// Language change from the list: makes `languageId` the UI language (so directly loaded
// texts follow it) and refills the strings cache. The agreement and the layout are the
// window's to reload.
void ApplyLanguageChange(LANGID languageId);
