/*
 * Refuses a shared component's uninstall while any product registered as its dependant still has
 * an uninstall entry. FreeOnKey walks the values of a dependants key and looks up each product's
 * uninstall entry. ComponentFree and ComponentFreeIgnoringAddOns choose the key and what to skip,
 * and SharedComponentUninstallRefused picks between them by which hub programs are present.
 */
#include "engine/SharedComponentRule.h"

#include <windows.h>

#include "common/Registry.h"
#include "engine/UninstallRegistration.h"
#include "system/FileHelpers.h"
#include "system/LaunchRegistry.h"

namespace {

// A partner's add-on registers itself as a dependant but never needs the component.
const wchar_t kPartnerAddOn[] = L"Tavo Browser Companion";

// The suite's add-ons: they go with the component, so they do not hold it back.
const wchar_t* const kSuiteAddOns[] = {
    L"Tavo Content Pack", L"Tavo Themes",          L"Tavo Effects Library",
    L"Tavo Title Templates", L"Tavo GPU Acceleration", L"Tavo Hardware Encoder",
};

// Exact match only, unlike the substring tests that FreeOnKey applies to the component and partner
// names.
bool IsSuiteAddOn(const std::wstring& data) {
  for (const wchar_t* name : kSuiteAddOns)
    if (data == name) return true;
  return false;
}

bool FreeOnKey(bool vlVariant, const std::wstring& componentName, bool skipAddOns) {
  // With no values the loop ends and the component counts as free; a dependant holds it only if
  // its uninstall entry has a DisplayName.
  for (const auto& value : ReadRegStringValues(HKEY_LOCAL_MACHINE, SharedComponentDependantsKey(vlVariant))) {
    const std::wstring& data = value.second;
    if (data.find(componentName) != std::wstring::npos || data.find(kPartnerAddOn) != std::wstring::npos) continue;
    if (skipAddOns && IsSuiteAddOn(data)) continue;
    std::wstring displayName;
    if (ReadRegString(HKEY_LOCAL_MACHINE, UninstallEntryKey(data), L"DisplayName", displayName)) return false;
  }
  return true;
}

}  // namespace

std::wstring SharedComponentDependantsKey(bool vlVariant) {
  return vlVariant ? L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\tavopack\\1"
                   : L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\tavopack\\0";
}

bool ComponentFree(const std::wstring& componentName) {
  // Only the exact VL component name selects the VL key.
  return FreeOnKey(componentName == L"Tavo Common VL", componentName, false);
}

bool ComponentFreeIgnoringAddOns(const std::wstring& componentName) {
  return FreeOnKey(false, componentName, true);
}

bool SharedComponentUninstallRefused(const std::wstring& target, std::wstring& appName) {
  bool refused;
  bool bothHubs = FileExists(ApplicationPathByLaunchId(kHubLaunchId)) && FileExists(ApplicationPathByLaunchId(kHubVlLaunchId));
  if (!bothHubs) {
    // Unless both hub programs are present, a dependant of either component refuses any target.
    refused = !ComponentFree(L"Tavo Common") || !ComponentFree(L"Tavo Common VL");
  } else if (target == L"Tavo Common VL") {
    refused = !ComponentFree(target);
  } else {
    refused = !ComponentFreeIgnoringAddOns(target);
  }
  appName = target == L"Tavo Common VL" ? L"Tavo Hub VL" : L"Tavo Hub";
  return refused;
}
