#include "manifest/SystemChecks.h"

#include <windows.h>
#include <shlobj.h>

#include <vector>

#include "common/InstallLog.h"
#include "common/PathUtil.h"
#include "common/Registry.h"
#include "common/TextConvert.h"
#include "common/UniqueHandle.h"
#include "manifest/ManifestText.h"

namespace {

// The leading decimal digits of a version piece without leading zeros ("" stands for 0).
// Compared as digit strings so that no piece can overflow.
std::wstring_view LeadingNumber(std::wstring_view piece) {
  size_t digits = 0;
  while (digits < piece.size() && piece[digits] >= L'0' && piece[digits] <= L'9') ++digits;
  size_t start = 0;
  while (start < digits && piece[start] == L'0') ++start;
  return piece.substr(start, digits - start);
}

int CompareNumbers(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Reads a string value of at most 256 bytes, as the runtimes' "Version" values are.
bool ReadShortRegString(HKEY key, const wchar_t* name, std::wstring& out) {
  wchar_t buffer[128 + 1] = {};
  DWORD type = 0;
  DWORD bytes = 128 * sizeof(wchar_t);
  if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) != ERROR_SUCCESS) {
    return false;
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  // The stored data need not be terminated; the spare element always is.
  buffer[bytes / sizeof(wchar_t)] = L'\0';
  out = buffer;
  return true;
}

// Turns off the file-system redirection of a 32-bit process on 64-bit Windows for the life of
// the object, so that "system32" means the real system folder. Does nothing elsewhere.
class ScopedNoFsRedirection {
 public:
  ScopedNoFsRedirection() {
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    if (!kernel) return;
    disable_ = reinterpret_cast<DisableFn>(::GetProcAddress(kernel, "Wow64DisableWow64FsRedirection"));
    revert_ = reinterpret_cast<RevertFn>(::GetProcAddress(kernel, "Wow64RevertWow64FsRedirection"));
    if (disable_ && revert_) active_ = disable_(&old_) != FALSE;
  }
  ~ScopedNoFsRedirection() {
    if (active_) revert_(old_);
  }
  ScopedNoFsRedirection(const ScopedNoFsRedirection&) = delete;
  ScopedNoFsRedirection& operator=(const ScopedNoFsRedirection&) = delete;

 private:
  using DisableFn = BOOL(WINAPI*)(PVOID*);
  using RevertFn = BOOL(WINAPI*)(PVOID);
  DisableFn disable_ = nullptr;
  RevertFn revert_ = nullptr;
  PVOID old_ = nullptr;
  bool active_ = false;
};

// "a.b.c.d" from the fixed part of the file's version resource.
bool FixedFileVersion(const std::wstring& path, std::wstring& version) {
  DWORD ignored = 0;
  DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return false;
  std::vector<BYTE> block(size);
  if (!::GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return false;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedSize = 0;
  if (!::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize) || !fixed ||
      fixedSize < sizeof(VS_FIXEDFILEINFO)) {
    return false;
  }
  version = FormatWide(L"%d.%d.%d.%d", static_cast<int>(HIWORD(fixed->dwFileVersionMS)),
                       static_cast<int>(LOWORD(fixed->dwFileVersionMS)), static_cast<int>(HIWORD(fixed->dwFileVersionLS)),
                       static_cast<int>(LOWORD(fixed->dwFileVersionLS)));
  return true;
}

}  // namespace

bool VersionAtLeast(const std::wstring& installed, const std::wstring& required) {
  std::vector<std::wstring> a = SplitText(installed, L'.');
  std::vector<std::wstring> b = SplitText(required, L'.');
  size_t common = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < common; ++i) {
    int c = CompareNumbers(LeadingNumber(a[i]), LeadingNumber(b[i]));
    if (c != 0) return c > 0;
  }
  return a.size() >= b.size();
}

bool RuntimeRegistryCurrent(const std::wstring& keyPath, const std::wstring& minimum, bool is32Bit) {
  UniqueRegKey key = OpenRegKey(HKEY_LOCAL_MACHINE, keyPath);
  if (!key) return false;
  std::wstring version;
  if (!ReadShortRegString(key.get(), L"Version", version)) return false;
  if (!version.empty() && version[0] == L'v') version.erase(0, 1);
  // The runtimes register three pieces ("v14.38.33135") where the manifests name four.
  if (SplitText(version, L'.').size() == 3) version += L".0";
  bool current = VersionAtLeast(version, minimum);
  LogInfo(L"VC Redist Reg check: reg:%s, x86:%d, ret: %d", keyPath.c_str(), is32Bit ? 1 : 0, current ? 1 : 0);
  return current;
}

bool RuntimeFileCurrent(bool is32Bit, const std::wstring& fileName, const std::wstring& minimum) {
  wchar_t folder[MAX_PATH] = {};
  int csidl = (Is64BitWindows() && is32Bit) ? CSIDL_SYSTEMX86 : CSIDL_SYSTEM;
  if (FAILED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, folder)) || folder[0] == L'\0') {
    return false;
  }
  std::wstring path = PathJoin(folder, fileName);
  std::wstring version;
  bool current = false;
  {
    ScopedNoFsRedirection noRedirection;
    current = FixedFileVersion(path, version) && VersionAtLeast(version, minimum);
  }
  LogInfo(L"VC Redist Reg check: folder:%s, filename:%s, x86:%d, ret: %d", folder, fileName.c_str(), is32Bit ? 1 : 0,
          current ? 1 : 0);
  return current;
}

bool DotNetCurrent(const std::wstring& keyPath, const std::wstring& minimumRelease) {
  DWORD release = 0;
  if (!ReadRegDword(HKEY_LOCAL_MACHINE, keyPath, L"Release", release)) return false;
  // The minimum is a release number. Anything else ("4.8", a version where a release belongs)
  // cannot be compared, and is not read by its leading digits, which would make every framework
  // recent enough: the framework is installed.
  const size_t first = minimumRelease.find_first_not_of(L" \t");
  const size_t last = minimumRelease.find_last_not_of(L" \t");
  if (first == std::wstring::npos) return false;
  const std::wstring digits = minimumRelease.substr(first, last - first + 1);
  if (digits.find_first_not_of(L"0123456789") != std::wstring::npos) return false;
  int minimum = 0;
  if (!ParseDecimalInt(digits, minimum)) return false;
  return static_cast<long long>(release) >= minimum;
}

