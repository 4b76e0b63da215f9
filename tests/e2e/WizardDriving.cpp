/*
 * Helpers that drive the installer's window across processes, plus the scratch setup a run needs.
 * WizardRun::Start must come first: it stocks the files folder and starts the loopback server,
 * whose URL Options hands to the installer through the environment. The Launch variants start the
 * program, wait for its main window by title and keep both in the struct, and Log reads the run's
 * log files from the temp folder.
 */
#include "WizardDriving.h"

#include <gtest/gtest.h>

#include <windows.h>

#include "common/StringTable.h"
#include "resources/resource.h"

namespace wizard {

using namespace testing_support;

const wchar_t kMainWindowTitle[] = L"Tavo Installer 3.0.3.17";

// Polls every 50 ms. The condition runs at least once, so a zero timeout still succeeds when it
// already holds.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  while (!condition()) {
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(50);
  }
  return true;
}

bool Contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

std::wstring TextOf(HWND window) {
  wchar_t text[4096] = {};
  DWORD_PTR copied = 0;
  // The send gives up after 5 seconds or on a hung window, and the zero-filled buffer then gives
  // an empty string. Longer texts are cut at 4095 characters.
  SendMessageTimeoutW(window, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, &copied);
  return text;
}
std::wstring ItemText(HWND window, int id) { return TextOf(GetDlgItem(window, id)); }
bool Visible(HWND window, int id) { return IsWindowVisible(GetDlgItem(window, id)) != FALSE; }
bool Enabled(HWND window, int id) { return IsWindowEnabled(GetDlgItem(window, id)) != FALSE; }
void Click(HWND window, int id) { PostMessageW(GetDlgItem(window, id), BM_CLICK, 0, 0); }
void SetText(HWND window, int id, const std::wstring& text) {
  SendMessageW(GetDlgItem(window, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// This test program reads no tables of its own, so they are pointed at the installer once.
std::wstring TableText(UINT id) {
  // The static initializer runs once per test process, so the installer exe is loaded as data only
  // on the first call.
  static const bool pointed = [] {
    SetStringResourceModule(LoadLibraryExW(InstallerExePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    return true;
  }();
  (void)pointed;
  std::wstring text;
  LoadTableString(0x0409, id, text);
  return text;
}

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

HWND WaitForPopup(const RunningProgram& program, HWND main, DWORD timeoutMs) {
  PopupSearch search{program.pid(), main};
  WaitUntil([&] {
    search.found = nullptr;
    EnumWindows(MatchPopup, reinterpret_cast<LPARAM>(&search));
    // The program's end also stops the wait, so callers get null at once rather than after the
    // whole timeout.
    return search.found != nullptr || program.Ended();
  }, timeoutMs);
  return search.found;
}

bool EnglishRun() {
  std::wstring language = EnvVar(L"TAVO_WIZARD_LANGUAGE");
  return language.empty() || language == L"0409";
}

void Answer(HWND popup, int button) { PostMessageW(popup, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0); }

HWND FindDescendant(HWND parent, int id) {
  DescendantSearch search{id, nullptr};
  // EnumChildWindows also visits children of children. The first control carrying `id` stops the
  // walk, and the result is null if there is none.
  EnumChildWindows(parent, MatchDescendant, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool ButtonChecked(HWND button) { return SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED; }

bool ChooseListLanguage(HWND window, const std::wstring& name) {
  HWND list = GetDlgItem(window, IDC_LANGUAGE_LIST);
  int count = static_cast<int>(SendMessageW(list, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    wchar_t text[128] = {};
    SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    if (name != text) continue;
    // As the list reports a user's choice: the selection, then its notification.
    SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
    // CB_SETCURSEL raises no CBN_SELCHANGE by itself, so the notification is posted. The 300 ms
    // pause gives the installer time to handle it before the caller goes on.
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_LANGUAGE_LIST, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
    Sleep(300);
    return true;
  }
  return false;
}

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

void StartInstallation(HWND window) {
  // An ASSERT in a void helper ends only this function on failure; the calling test goes on with
  // the failure recorded.
  ASSERT_TRUE(WaitUntil([&] { return Visible(window, IDC_ACCEPT_EULA); }, 10000));
  ChooseDemoLanguage(window);
  Click(window, IDC_ACCEPT_EULA);
  ASSERT_TRUE(WaitUntil([&] { return Enabled(window, IDC_MAIN_BUTTON); }, 10000));
  Click(window, IDC_MAIN_BUTTON);
}

std::string ManifestSetupItem(const std::string& file, const std::string& name, const std::string& parameter) {
  // For ("AlphaSetup.exe", "Alpha", "/q") this yields section [action_Alpha] with url
  // …/files/AlphaSetup.exe, names "Tavo Alpha" and mainfile Alpha.exe. {http_port} stays in the
  // text as written.
  return "[action_" + name + "]\nfilename=" + file + "\nurl=http://127.0.0.1:{http_port}/files/" + file +
         "\nuninstallid=Tavo " + name + "\ndisplayname=Tavo " + name + "\nmainfile=" + name + ".exe\nparameter=" +
         parameter + "\n";
}

json ManifestRoute(const std::string& items, const std::string& header) {
  // The route answers every path under /api/install/. `header` goes straight after the [setup]
  // line, so each of its lines needs its own trailing newline.
  return {{"prefix", "/api/install/"}, {"body", "[setup]\nproductionname=Tavo Studio\n" + header + items}};
}

void ShowLanguageList(bool show) {
  HKEY key = nullptr;
  // When the key cannot be opened or created, the setting is left as it was and nothing reports
  // it.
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

bool WizardRun::Start(const json& routes) {
  // The manifest's first setup is served as AlphaSetup.exe, a copy of the fake setup. Any other
  // setup must be written into `files` by the test.
  WriteFileBytes(files / L"AlphaSetup.exe", ReadFileBytes(BuildPath(L"tests\\e2e\\fake-setup.exe")));
  TestServer::Options options;
  options.root = files.path();
  options.routes = routes;
  server = std::make_unique<TestServer>(options);
  return server->ok();
}

RunOptions WizardRun::Options(DWORD timeoutMs) const {
  RunOptions options;
  options.tempDir = temp.path();
  options.timeoutMs = timeoutMs;
  // Both origins point at the one server made by Start, so Options must not run before it.
  options.env[L"TAVO_ACCOUNT_ORIGIN"] = server->Url(L"");
  options.env[L"TAVO_HELPDESK_ORIGIN"] = server->Url(L"");
  return options;
}

HWND WizardRun::Launch(std::vector<std::wstring> args, const RunOptions& options) {
  // Replaces any earlier program. The window is null when no window with the title came within 60
  // seconds.
  program = std::make_unique<RunningProgram>(args, options);
  window = program->WaitForWindow(kMainWindowTitle, 60000);
  return window;
}

HWND WizardRun::Launch(std::vector<std::wstring> args) {
  // The caller's arguments come first: {/installid, tavoplus} is followed by the three switches
  // and the scratch install path.
  args.insert(args.end(), {L"/nomutexcheck", L"/noselfupdate", L"/installpath", install.path()});
  return Launch(args, Options());
}

HWND WizardRun::LaunchWithUpdateCheck(std::vector<std::wstring> args) {
  std::wstring installId = L"zbtq2";
  // The bound i + 1 < size makes sure a value follows /installid. A later pair overrides an
  // earlier one, and without any the default id is kept.
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == L"/installid") installId = args[i + 1];
  // Unlike Launch, no /noselfupdate is passed, so the installer runs its update check.
  args.insert(args.end(), {L"/nomutexcheck", L"/installpath", install.path()});
  if (!Launch(args, Options())) return nullptr;
  // The user meets the welcome screen once the check found no update.
  EXPECT_TRUE(WaitUntil([&] { return Contains(Log(installId), L"] Debug Checking self update Succ.\r\n"); }, 60000))
      << "the update check did not end";
  EXPECT_TRUE(WaitUntil([&] { return Visible(window, IDC_ACCEPT_EULA); }, 10000));
  return window;
}

HWND WizardRun::LaunchUninstall(const std::wstring& target) {
  const std::wstring folder = temp / L"TavoUnInstaller";
  const std::wstring copy = folder + L"\\TavoInstaller.exe";
  EXPECT_TRUE(CreateFolders(folder));
  // A failed folder creation or copy is only noted, and the launch is still attempted.
  EXPECT_TRUE(CopyFileW(InstallerExePath().c_str(), copy.c_str(), FALSE));
  RunOptions options = Options();
  options.exe = copy;
  return Launch({L"/uninstall", target}, options);
}

std::wstring WizardRun::Log(const std::wstring& id) const {
  std::wstring text;
  // The texts of all log files found for `id` under temp are joined in the order returned; no
  // files give an empty string.
  for (const std::wstring& file : InstallerLogFiles(temp.path(), id)) text += ReadUtf16File(file);
  return text;
}

}  // namespace wizard
