// The partner's browser-extension offer on the welcome screen: whether it is made.
#pragma once
#include <windows.h>

// What the offer depends on besides the language.
struct PartnerOfferFacts {
  bool asked = false;            // the local manifest's setup section says "searchonsite=yes"
  bool browserInstalled = false;  // Google Chrome has an uninstall entry (machine or user)
  bool uninstalling = false;
};

// Reads the facts: the local manifest (the offer needs one) and the uninstall entries. Logs
// "Chrome is not installed." when the manifest asks and the browser is missing.
PartnerOfferFacts ReadPartnerOfferFacts(bool uninstalling);

// The offer is made in English only: `language` is the one chosen in the window's list.
bool PartnerOfferApplies(const PartnerOfferFacts& facts, LANGID language);
