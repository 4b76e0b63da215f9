/*
 * Answers whether a hotfix id is among the installed updates that WMI lists in
 * Win32_QuickFixEngineering. Holding a ScopedCom for the call, it makes a WMI locator, connects to
 * ROOT\CIMV2, sets the proxy's security, runs the query and walks the rows one at a time. Any
 * failure along the way reads as not installed. ScopedBstr and ScopedVariant release the strings
 * and variants these calls use when they leave scope.
 */
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <wbemcli.h>

#include "common/UniqueHandle.h"
#include "manifest/SystemChecks.h"

namespace {

// The WMI locator's class id; declared here so that no extra import library is needed.
const CLSID kWbemLocatorClsid = {0x4590f811, 0x1d3a, 0x11d0, {0x89, 0x1f, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};

// Owns a BSTR copied from the text and frees it at scope exit; copying is deleted so that it is
// freed exactly once.
class ScopedBstr {
 public:
  explicit ScopedBstr(const wchar_t* text) : value_(::SysAllocString(text)) {}
  ~ScopedBstr() { ::SysFreeString(value_); }
  ScopedBstr(const ScopedBstr&) = delete;
  ScopedBstr& operator=(const ScopedBstr&) = delete;
  BSTR get() const { return value_; }

 private:
  BSTR value_;
};

// The variant starts out initialised and empty, so VariantClear at the end is valid even when Get
// never filled it.
class ScopedVariant {
 public:
  ScopedVariant() { ::VariantInit(&value_); }
  ~ScopedVariant() { ::VariantClear(&value_); }
  ScopedVariant(const ScopedVariant&) = delete;
  ScopedVariant& operator=(const ScopedVariant&) = delete;
  VARIANT* get() { return &value_; }

 private:
  VARIANT value_;
};

}  // namespace

bool HotfixInstalled(const std::wstring& hotfixId) {
  if (hotfixId.empty()) return false;
  // Callers normally own COM on their thread already; this only balances a fresh start.
  ScopedCom com(COINIT_APARTMENTTHREADED);

  ComPtr<IWbemLocator> locator;
  if (FAILED(::CoCreateInstance(kWbemLocatorClsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWbemLocator),
                                locator.receiveVoid()))) {
    return false;
  }
  ComPtr<IWbemServices> services;
  ScopedBstr nameSpace(L"ROOT\\CIMV2");
  if (FAILED(locator->ConnectServer(nameSpace.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                    services.receive()))) {
    return false;
  }
  // Sets call-level authentication and impersonation on the services proxy; a failure ends the
  // check as not installed.
  if (FAILED(::CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                                 RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE))) {
    return false;
  }
  ComPtr<IEnumWbemClassObject> results;
  ScopedBstr language(L"WQL");
  ScopedBstr query(L"Select * from Win32_QuickFixEngineering");
  if (FAILED(services->ExecQuery(language.get(), query.get(), WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                 nullptr, results.receive()))) {
    return false;
  }
  // Rows come one at a time, waiting as long as needed; the end of the results, an error or an
  // empty row ends the loop with false.
  for (;;) {
    ComPtr<IWbemClassObject> row;
    ULONG returned = 0;
    HRESULT hr = results->Next(WBEM_INFINITE, 1, row.receive(), &returned);
    if (FAILED(hr) || returned == 0 || !row) return false;
    ScopedVariant id;
    // The value must be a non-null string and match the wanted id exactly, case included.
    if (SUCCEEDED(row->Get(L"HotFixID", 0, id.get(), nullptr, nullptr)) && id.get()->vt == VT_BSTR &&
        id.get()->bstrVal && hotfixId == id.get()->bstrVal) {
      return true;
    }
  }
}
