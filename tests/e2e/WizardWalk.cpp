#include "WizardWalk.h"

#include <commctrl.h>

#include <map>

#include "common/StringTable.h"
#include "support/ScreenCapture.h"
#include "resources/resource.h"

using namespace testing_support;

namespace wizard_walk {

namespace {

struct PopupSearch {
  DWORD pid;
  HWND main;
  HWND found = nullptr;
};

BOOL CALLBACK MatchPopup(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<PopupSearch*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != search->pid || window == search->main || !IsWindowVisible(window)) return TRUE;
  if (!GetDlgItem(window, IDOK)) return TRUE;
  search->found = window;
  return FALSE;
}

struct DescendantSearch {
  int id;
  HWND found;
};

BOOL CALLBACK MatchDescendant(HWND child, LPARAM param) {
  auto* search = reinterpret_cast<DescendantSearch*>(param);
  if (GetDlgCtrlID(child) != search->id) return TRUE;
  search->found = child;
  return FALSE;
}

}  // namespace

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  while (!condition()) {
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(50);
  }
  return true;
}

bool Contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

// Texts are read with WM_GETTEXT, which reaches the other process's control.
std::wstring TextOf(HWND window) {
  wchar_t text[4096] = {};
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, &copied);
  return text;
}
std::wstring ItemText(HWND window, int id) { return TextOf(GetDlgItem(window, id)); }
bool Visible(HWND window, int id) { return IsWindowVisible(GetDlgItem(window, id)) != FALSE; }
bool Enabled(HWND window, int id) { return IsWindowEnabled(GetDlgItem(window, id)) != FALSE; }
void Click(HWND window, int id) { PostMessageW(GetDlgItem(window, id), BM_CLICK, 0, 0); }

std::wstring TableText(UINT id) {
  static const bool pointed = [] {
    SetStringResourceModule(LoadLibraryExW(InstallerExePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    return true;
  }();
  (void)pointed;
  const std::wstring language = EnvVar(L"TAVO_WIZARD_LANGUAGE");
  std::wstring text;
  LoadTableString(language.empty() ? LANGID{0x0409} : static_cast<LANGID>(wcstoul(language.c_str(), nullptr, 16)), id,
                  text);
  return text;
}

// A popup (a dialog with an OK button) of the installer other than its main window.
HWND WaitForPopup(const RunningProgram& program, HWND main, DWORD timeoutMs) {
  PopupSearch search{program.pid(), main};
  WaitUntil([&] {
    search.found = nullptr;
    EnumWindows(MatchPopup, reinterpret_cast<LPARAM>(&search));
    return search.found != nullptr || program.Ended();
  }, timeoutMs);
  return search.found;
}

// The texts are compared with the English table unless the demo chose another language.
bool EnglishRun() {
  std::wstring language = EnvVar(L"TAVO_WIZARD_LANGUAGE");
  return language.empty() || language == L"0409";
}

Shots::Shots(std::wstring walk) : walk_(std::move(walk)), folder_(EnvVar(L"TAVO_WIZARD_SHOTS")) {
  // The installer draws in the monitor's pixels: so are its pictures taken, at any scale.
  using SetContextFn = HANDLE(WINAPI*)(HANDLE);
  auto setContext = reinterpret_cast<SetContextFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetThreadDpiAwarenessContext")));
  if (!folder_.empty() && setContext) setContext(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-3)));
}

void Shots::Take(HWND window, const std::wstring& screen) {
  if (folder_.empty()) return;
  // Let the screen finish painting (a picture, no assertion depends on it).
  Sleep(700);
  RECT r{};
  GetWindowRect(window, &r);
  // Walks of the same name number their pictures on from each other.
  static std::map<std::wstring, int> taken;
  wchar_t number[16];
  swprintf(number, 16, L"%02d-", ++taken[walk_]);
  HDC screenDc = GetDC(nullptr);
  SaveBitmapFile(screenDc, r, folder_ + L"\\" + walk_ + L"-" + number + screen + L".bmp");
  ReleaseDC(nullptr, screenDc);
}

void Answer(HWND popup, int button) { PostMessageW(popup, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0); }

void SetText(HWND window, int id, const std::wstring& text) {
  SendMessageW(GetDlgItem(window, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

bool ButtonChecked(HWND button) { return SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED; }

HWND FindDescendant(HWND parent, int id) {
  DescendantSearch search{id, nullptr};
  EnumChildWindows(parent, MatchDescendant, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool ChooseListLanguage(HWND window, const std::wstring& name) {
  HWND list = GetDlgItem(window, IDC_LANGUAGE_LIST);
  int count = static_cast<int>(SendMessageW(list, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    wchar_t text[128] = {};
    SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    if (name != text) continue;
    // As the list reports a user's choice: the selection, then its notification.
    SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_LANGUAGE_LIST, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
    Sleep(300);
    return true;
  }
  return false;
}

// The language the demo asks for: chosen from the window's list (shown for the run through
// the "SelectLanguage" value).
void ChooseDemoLanguage(HWND window) {
  std::wstring wanted = EnvVar(L"TAVO_WIZARD_LANGUAGE");
  if (wanted.empty()) return;
  // The list's entries are the languages' own names.
  switch (static_cast<LANGID>(wcstoul(wanted.c_str(), nullptr, 16))) {
    case 0x0407: ChooseListLanguage(window, L"Deutsch"); break;
    case 0x0411: ChooseListLanguage(window, L"\u65E5\u672C\u8A9E"); break;
    case 0x0409: ChooseListLanguage(window, L"English (United States)"); break;
  }
}

// The welcome screen's road into the installation: the demo's language, the accept box, then
// Install Now once it is enabled.
void StartInstallation(HWND window) {
  ASSERT_TRUE(WaitUntil([&] { return Visible(window, IDC_ACCEPT_EULA); }, 30000));
  ChooseDemoLanguage(window);
  Click(window, IDC_ACCEPT_EULA);
  ASSERT_TRUE(WaitUntil([&] { return Enabled(window, IDC_MAIN_BUTTON); }, 10000));
  Click(window, IDC_MAIN_BUTTON);
}

// A manifest item whose setup is the fake setup served under /files/.
std::string ManifestSetupItem(const std::string& file, const std::string& name, const std::string& parameter) {
  return "[action_" + name + "]\nfilename=" + file + "\nurl=http://127.0.0.1:{http_port}/files/" + file +
         "\nuninstallid=Tavo " + name + "\ndisplayname=Tavo " + name + "\nmainfile=" + name + ".exe\nparameter=" +
         parameter + "\n";
}

json ManifestRoute(const std::string& items, const std::string& header) {
  return {{"prefix", "/api/install/"}, {"body", "[setup]\nproductionname=Tavo Studio\n" + header + items}};
}

// The consent is recorded machine-wide; each walk starts from a known value.
void SetRecordedConsent(DWORD value) { driver_test::SetSharedValue(L"SendUsageStatistics", value); }

void ShowLanguageList(bool show) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Tavo\\Shared", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return;
  DWORD value = show ? 1 : 0;
  RegSetValueExW(key, L"SelectLanguage", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
  RegCloseKey(key);
}

json NoUpdateRoute() {
  return {{"path", "/api/update/check"}, {"body", R"({"code":0,"result":[]})"}, {"content_type", "application/json"}};
}

}  // namespace wizard_walk
