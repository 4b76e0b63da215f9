// Decides whether a shared component ("Tavo Common", "Tavo Common VL") may be uninstalled:
// it may not while an installed product that uses it is still registered.
#pragma once
#include <string>

// Registry key listing the dependants of the shared component (values whose data name the
// uninstall entries of the products that use it).
std::wstring SharedComponentDependantsKey(bool vlVariant);

// True when no registered dependant of the component is still installed.
bool ComponentFree(const std::wstring& componentName);
// The same on the main component's key, also skipping the suite's own add-ons.
bool ComponentFreeIgnoringAddOns(const std::wstring& componentName);

// Applies the rule for an uninstall target. Returns true when the uninstall must be refused;
// `appName` then receives the hub variant to name in the message.
bool SharedComponentUninstallRefused(const std::wstring& target, std::wstring& appName);
