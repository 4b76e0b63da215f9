// Program rules in the Windows firewall, through its COM policy object.
#pragma once
#include <string>

// Adds an inbound allow rule named `name` (grouped under the same name) for the program at
// `path`, in the current profiles. False (logged) when the policy, rule or addition fails.
bool AddApplicationToFirewallExceptionList(const std::wstring& name, const std::wstring& path);
// Removes the rule named `name`.
bool RemoveApplicationToFirewallExceptionList(const std::wstring& name);

// The rule description for a program path: its file name without the last four characters.
std::wstring FirewallRuleDescription(const std::wstring& path);
