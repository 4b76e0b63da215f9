/*
 * Creates and removes Windows firewall rules through the COM policy object. Each public call sets
 * up COM for itself, opens the policy and its rule collection through OpenRules, and then either
 * adds one allow rule or removes one rule by name. Strings handed to COM are wrapped in Bstr,
 * which frees them when the call returns. The rule's description comes from the program path
 * through FirewallRuleDescription.
 */
#include "configpack/FirewallRules.h"

#include <windows.h>
#include <netfw.h>
#include <oleauto.h>

#include "common/InstallLog.h"
#include "common/UniqueHandle.h"

namespace {

// The class and interface ids are spelled out: the import libraries of the cross toolchain do
// not carry all of them.
const CLSID kPolicyClass = {0xE2B3C97F, 0x6AE1, 0x41AC, {0x81, 0x7A, 0xF6, 0xF9, 0x21, 0x66, 0xD7, 0xDD}};
const IID kPolicyInterface = {0x98325047, 0xC671, 0x4174, {0x8D, 0x81, 0xDE, 0xFC, 0xD3, 0xF0, 0x31, 0x86}};
const CLSID kRuleClass = {0x2C5BC43E, 0x3369, 0x4C33, {0xAB, 0x0C, 0xBE, 0x94, 0x69, 0x67, 0x7A, 0xF4}};
const IID kRuleInterface = {0xAF230D27, 0xBABA, 0x4E42, {0xAC, 0xED, 0xF5, 0x24, 0xF2, 0x2C, 0xFC, 0xE2}};

// Owns one BSTR built from the text's data and length, so embedded null characters are kept.
// Copying is deleted, so the string is freed only by the one destructor.
class Bstr {
 public:
  explicit Bstr(const std::wstring& text) : value_(::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  ~Bstr() { ::SysFreeString(value_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return value_; }

 private:
  BSTR value_;
};

// Both out-pointers are usable only when this returns true. A failed or null policy is logged, but
// a failed or null rule collection is not.
bool OpenRules(ComPtr<INetFwPolicy2>& policy, ComPtr<INetFwRules>& rules) {
  if (FAILED(::CoCreateInstance(kPolicyClass, nullptr, CLSCTX_INPROC_SERVER, kPolicyInterface,
                                policy.receiveVoid())) ||
      !policy) {
    LogInfo(L"Failed to create NetFwPolicy2");
    return false;
  }
  return SUCCEEDED(policy->get_Rules(rules.receive())) && rules;
}

}  // namespace

// Example: "C:\\App\\tool.exe" gives the leaf "tool.exe" (8 characters) and returns "tool". A path
// without a separator is its own leaf, and a leaf of 4 or fewer characters, such as ".exe", gives
// an empty description.
std::wstring FirewallRuleDescription(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  std::wstring leaf = slash == std::wstring::npos ? path : path.substr(slash + 1);
  return leaf.size() > 4 ? leaf.substr(0, leaf.size() - 4) : std::wstring();
}

bool AddApplicationToFirewallExceptionList(const std::wstring& name, const std::wstring& path) {
  LogInfo(L"AddApplicationToFirewallExceptionList Name:%s, Path:%s", name.c_str(), path.c_str());
  // The caller's thread normally has COM; a thread without it gets it for this call.
  ScopedCom com(COINIT_APARTMENTTHREADED);
  ComPtr<INetFwPolicy2> policy;
  ComPtr<INetFwRules> rules;
  if (!OpenRules(policy, rules)) return false;
  long profiles = 0;
  // When the current profiles cannot be read, the rule applies to all profiles instead.
  if (FAILED(policy->get_CurrentProfileTypes(&profiles))) profiles = NET_FW_PROFILE2_ALL;
  ComPtr<INetFwRule> rule;
  if (FAILED(::CoCreateInstance(kRuleClass, nullptr, CLSCTX_INPROC_SERVER, kRuleInterface, rule.receiveVoid())) ||
      !rule) {
    LogInfo(L"Failed to create NetFwRule");
    return false;
  }
  Bstr ruleName(name), description(FirewallRuleDescription(path)), application(path);
  rule->put_Name(ruleName.get());
  rule->put_Description(description.get());
  rule->put_ApplicationName(application.get());
  // The grouping reuses the rule name, so the rule is listed under a group of the same name.
  rule->put_Grouping(ruleName.get());
  rule->put_Profiles(profiles);
  rule->put_Action(NET_FW_ACTION_ALLOW);
  rule->put_Enabled(VARIANT_TRUE);
  if (FAILED(rules->Add(rule.get()))) {
    LogInfo(L"Failed to add FirewallExceptionList, Name:%s, Path:%s", name.c_str(), path.c_str());
    return false;
  }
  return true;
}

bool RemoveApplicationToFirewallExceptionList(const std::wstring& name) {
  LogInfo(L"RemoveApplicationToFirewallExceptionList %s\r\n", name.c_str());
  ScopedCom com(COINIT_APARTMENTTHREADED);
  ComPtr<INetFwPolicy2> policy;
  ComPtr<INetFwRules> rules;
  if (!OpenRules(policy, rules)) return false;
  Bstr ruleName(name);
  // Removal goes by name alone, and the result is whatever Remove reports.
  return SUCCEEDED(rules->Remove(ruleName.get()));
}
