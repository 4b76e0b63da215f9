/*
 * Keeps the process-wide run settings, the excluded-app list and the exit-code override as
 * function-local statics. ParseCommandLine fills RunSettings and ExcludedAppList from the
 * platform's split of the command line, in argument order. It first resets a fixed set of fields,
 * then walks the switches, then lets silent and uninstall runs force their own choices. The
 * clipboard hand-off is read as text and must be a JSON object carrying the expected tag. Only
 * then are its three members copied in and the clipboard emptied.
 */
#include "common/RunSettings.h"

#include <shellapi.h>

#include <cwchar>
#include <cwctype>

#include "common/InstallLog.h"
#include "common/JsonText.h"
#include "common/PathUtil.h"
#include "common/StringUtil.h"
#include "common/TextConvert.h"
#include "common/UniqueHandle.h"
#include <nlohmann/json.hpp>

const wchar_t kDefaultInstallId[] = L"zbtq2";
const wchar_t kHandoffTag[] = L"3B9BF6C3-8752-40F3-AED8-82BE73905455";

// The function-local static is built on first call, and C++ makes that first construction
// thread-safe.
RunSettings& Settings() {
  static RunSettings settings;
  return settings;
}

ExcludedAppList& ExcludedApps() {
  static ExcludedAppList list;
  return list;
}

// A reference is returned so callers can set the code as well as read it.
int& ExitCodeOverride() {
  static int code = 0;
  return code;
}

void ExcludedAppList::add(const std::wstring& text) {
  // For example, "Foo" is stored as "tavofoo" and "TavoBar" as "tavobar". Duplicates are kept.
  std::wstring entry = ToLowerWide(text);
  if (entry.compare(0, 4, L"tavo") != 0) entry.insert(0, L"tavo");
  entries_.push_back(entry);
}

bool ExcludedAppList::isExcluded(const std::wstring& fileName) const {
  std::wstring name = ToLowerWide(fileName);
  // The name gets the same normalising as entries, so "FooSetup.exe" becomes "tavofoosetup.exe"
  // and matches the entry "tavofoo".
  if (name.compare(0, 4, L"tavo") != 0) name.insert(0, L"tavo");
  for (const auto& entry : entries_) {
    // When the name is shorter than the entry, the whole name is compared against the entry and
    // cannot match.
    if (name.compare(0, entry.size(), entry) == 0) {
      LogInfo(L"Exclude App: %s", entry.c_str());
      return true;
    }
  }
  return false;
}

namespace {

// "/name" or "name", case-insensitive.
bool IsSwitch(const wchar_t* arg, const wchar_t* name) {
  if (EqualsNoCase(arg, name)) return true;
  // Only a slash counts as a switch sign: "-silent" matches nothing. Case folding covers ASCII
  // letters only.
  return arg[0] == L'/' && EqualsNoCase(arg + 1, name);
}

HWND ParseWindowHandle(const wchar_t* text) {
  // Leading decimal digits; window handles are 32-bit values even on 64-bit Windows.
  unsigned long long value = 0;
  // Parsing stops at the first non-digit, so "123abc" gives 123, and text without leading digits
  // gives a null handle.
  for (const wchar_t* p = text; *p >= L'0' && *p <= L'9'; ++p) {
    value = value * 10 + static_cast<unsigned>(*p - L'0');
    // The check after each digit keeps the value below about 4.3e10, so the 64-bit accumulator
    // cannot overflow.
    if (value > 0xFFFFFFFFull) return nullptr;
  }
  return reinterpret_cast<HWND>(static_cast<ULONG_PTR>(value));
}

void AddExcludedList(const std::wstring& value, ExcludedAppList& excluded) {
  if (value.empty()) return;
  size_t start = 0;
  while (true) {
    // Pieces are split on commas. "a,,b" adds "a" and "b", and a trailing comma leaves an empty
    // last piece that is skipped.
    size_t comma = value.find(L',', start);
    std::wstring piece = value.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start);
    // An empty piece would become the bare prefix "tavo", which leaves out every product.
    if (!piece.empty()) excluded.add(piece);
    if (comma == std::wstring::npos) break;
    start = comma + 1;
  }
}

}  // namespace

bool ParseCommandLine(const wchar_t* commandLine, RunSettings& s, ExcludedAppList& excluded) {
  int argc = 0;
  // The argv array points into this one block, so it is held until every needed argument has been
  // copied into settings.
  UniqueLocalMem argvMemory(reinterpret_cast<HLOCAL>(::CommandLineToArgvW(commandLine, &argc)));
  if (!argvMemory) return false;
  auto** argv = reinterpret_cast<wchar_t**>(argvMemory.get());

  // Only these fields are reset here. Silent, daemon, acceptEula, autoUpdate, target, hubWindow
  // and layout keep whatever `s` already held unless a switch sets them.
  s.uninstallMode = FALSE;
  s.useExtension = TRUE;
  s.installPath.clear();
  s.logFile.clear();
  s.resultFile.clear();
  s.noDesktopShortcut = FALSE;
  s.selfUpdate = TRUE;
  s.installId = kDefaultInstallId;
  s.mutexCheck = TRUE;

  for (int i = 0; i < argc; ++i) {
    const wchar_t* arg = argv[i];
    // A switch that takes a value consumes the next argument whatever it is. For example, "/log
    // /silent" makes "/silent" the log file name.
    bool hasValue = i + 1 < argc;
    if (IsSwitch(arg, L"daemon")) {
      s.silent = TRUE;
      s.daemon = TRUE;
      // "/daemon" as the last argument means there is no hub window to take, so self-update is
      // turned off, the EULA is accepted and parsing ends.
      if (!hasValue) {
        s.selfUpdate = FALSE;
        s.acceptEula = TRUE;
        break;
      }
      s.hubWindow = ParseWindowHandle(argv[++i]);
    } else if (IsSwitch(arg, L"uninstall")) {
      s.selfUpdate = FALSE;
      s.uninstallMode = TRUE;
      if (!hasValue) break;
      s.target = argv[++i];
    } else if (IsSwitch(arg, L"install")) {
      s.uninstallMode = FALSE;
      if (!hasValue) break;
      s.target = argv[++i];
    } else if (IsSwitch(arg, L"accepteula")) {
      s.acceptEula = TRUE;
    } else if (IsSwitch(arg, L"autoupdate")) {
      s.autoUpdate = TRUE;
    } else if (IsSwitch(arg, L"apptracking")) {
      // Accepted for compatibility with older launch pages; it changes nothing.
    } else if (IsSwitch(arg, L"silent")) {
      s.silent = TRUE;
    } else if (IsSwitch(arg, L"installpath")) {
      if (!hasValue) break;
      s.installPath = argv[++i];
    } else if (IsSwitch(arg, L"noext")) {
      s.useExtension = FALSE;
    } else if (IsSwitch(arg, L"nodesktopshortcut")) {
      s.noDesktopShortcut = TRUE;
    } else if (IsSwitch(arg, L"noselfupdate")) {
      s.selfUpdate = FALSE;
    } else if (IsSwitch(arg, L"nomutexcheck")) {
      s.mutexCheck = FALSE;
    } else if (IsSwitch(arg, L"installid")) {
      if (!hasValue) break;
      s.installId = argv[++i];
    } else if (IsSwitch(arg, L"log")) {
      if (!hasValue) break;
      s.logFile = argv[++i];
    } else if (IsSwitch(arg, L"result")) {
      if (!hasValue) break;
      s.resultFile = argv[++i];
    } else if (IsSwitch(arg, L"layout")) {
      // Nobody answers questions in an administrator's layout run: it runs without a window.
      s.layout = TRUE;
      s.silent = TRUE;
      if (!hasValue) break;
      s.layoutFolder = argv[++i];
    } else if (IsSwitch(arg, L"excludeapp")) {
      if (!hasValue) break;
      AddExcludedList(argv[++i], excluded);
    }
  }

  // This runs after the loop, so it wins regardless of switch order. /daemon and /layout also set
  // silent and get the same effect.
  if (s.silent) {
    s.selfUpdate = FALSE;
    s.acceptEula = TRUE;
  }
  if (s.uninstallMode) s.selfUpdate = FALSE;
  return true;
}

bool IsUsableInstallId(const std::wstring& installId) { return IsPlainName(installId, kMaxInstallIdLength); }

bool ApplyHandoffText(const std::wstring& clipboardText, RunSettings& settings) {
  // Empty text is refused before any JSON parsing.
  if (clipboardText.empty()) return false;
  nlohmann::json doc = ParseJsonText(WideToUtf8(clipboardText));
  // A parse failure shows up as a discarded value; only an object is accepted.
  if (doc.is_discarded() || !doc.is_object()) return false;
  auto tag = doc.find("howtoTag");
  // The tag must equal kHandoffTag exactly, case included. All checks come before any field is
  // written, so a rejected text changes nothing.
  if (tag == doc.end() || !tag->is_string() || Utf8ToWide(tag->get<std::string>()) != kHandoffTag) return false;
  // A missing or non-string member sets its field to empty, so no value from an earlier hand-off
  // survives.
  auto take = [&doc](const char* name, std::wstring& field) {
    auto member = doc.find(name);
    field = (member != doc.end() && member->is_string()) ? Utf8ToWide(member->get<std::string>()) : std::wstring();
  };
  take("appName", settings.appName);
  take("usecaseId", settings.usecaseId);
  take("startApp", settings.startApp);
  settings.handoffRead = TRUE;
  return true;
}

void ReadClipboardHandoff(RunSettings& settings) {
  std::wstring text;
  // With no owner window given, a failure to open the clipboard simply skips the hand-off.
  if (!::OpenClipboard(nullptr)) return;
  if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* locked = static_cast<const wchar_t*>(::GlobalLock(data))) {
      // Bounded by the allocation, in case the text lacks its terminator.
      size_t capacity = ::GlobalSize(data) / sizeof(wchar_t);
      // For example, a 64-byte allocation allows at most 32 characters, and wcsnlen stops earlier
      // at the first null.
      text.assign(locked, wcsnlen(locked, capacity));
      ::GlobalUnlock(data);
    }
  }
  ::CloseClipboard();
  // The clipboard is closed while the text is applied and opened again only to empty it. Text that
  // is not a hand-off is left on the clipboard.
  if (!ApplyHandoffText(text, settings)) return;
  if (::OpenClipboard(nullptr)) {
    ::EmptyClipboard();
    ::CloseClipboard();
  }
}
