/*
 * Decides whether the partner offer is shown. It applies only when installing, when the local
 * manifest's setup section says "yes" to searchonsite, when the browser's uninstall entry exists
 * under either registry root, and when the UI language is English.
 */
#include "engine/PartnerOffer.h"

#include <string>

#include "common/InstallLog.h"
#include "common/Registry.h"
#include "manifest/StepBuildContext.h"

namespace {

bool BrowserInstalled() {
  const wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Google Chrome";
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
    if (OpenRegKey(root, kKey)) return true;
  return false;
}

}  // namespace

PartnerOfferFacts ReadPartnerOfferFacts(bool uninstalling) {
  PartnerOfferFacts facts;
  facts.uninstalling = uninstalling;
  if (uninstalling) return facts;
  const std::wstring localManifest = FindLocalManifest();
  // Without a manifest beside the installer, the offer is never asked, so it stays off.
  if (localManifest.empty()) return facts;
  wchar_t value[16] = {};
  ::GetPrivateProfileStringW(L"setup", L"searchonsite", L"", value, 16, localManifest.c_str());
  facts.asked = std::wstring(value) == L"yes";
  if (!facts.asked) return facts;
  facts.browserInstalled = BrowserInstalled();
  if (!facts.browserInstalled) LogInfo(L"Chrome is not installed.");
  return facts;
}

bool PartnerOfferApplies(const PartnerOfferFacts& facts, LANGID language) {
  return facts.asked && facts.browserInstalled && !facts.uninstalling && PRIMARYLANGID(language) == LANG_ENGLISH;
}
