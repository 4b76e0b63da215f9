// The walks through the real installer's window shared by the wizard and keyboard tests: the
// installer started against the loopback account server and helpdesk, its controls read and
// clicked from this process, its popups found, and the demo's pictures and language.
#pragma once
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DriverTestSupport.h"
#include "net/NetTestSupport.h"
#include "resources/resource.h"

namespace wizard_walk {

using namespace testing_support;
using nettest::json;
using nettest::TestServer;

constexpr DWORD kFailed = 0xFFFFFFFF;
const wchar_t kMainWindowTitle[] = L"Tavo Installer 3.0.3.17";

// The rows of the installation settings' product list: the hub, then the manifest's products.
constexpr int kHubRowId = 2000;

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs);
bool Contains(const std::wstring& text, const std::wstring& part);
// Texts are read with WM_GETTEXT, which reaches the other process's control.
std::wstring TextOf(HWND window);
std::wstring ItemText(HWND window, int id);
bool Visible(HWND window, int id);
bool Enabled(HWND window, int id);
void Click(HWND window, int id);
void SetText(HWND window, int id, const std::wstring& text);
bool ButtonChecked(HWND button);
// A control of a popup's nested page, found by its id among all descendants.
HWND FindDescendant(HWND parent, int id);
// A text of the installer's own string tables, read from its exe (this test program reads no
// tables of its own, so they are pointed at the installer once), in the language the demo
// chose (TAVO_WIZARD_LANGUAGE), English otherwise.
std::wstring TableText(UINT id);
// A popup (a dialog with an OK button) of the installer other than its main window.
HWND WaitForPopup(const RunningProgram& program, HWND main, DWORD timeoutMs);
// The texts of the welcome screens are compared only when the demo chose no other language.
bool EnglishRun();
void Answer(HWND popup, int button);

// The pictures of a walk for the demo: the window as the screen shows it, as a BMP file named
// <walk>-<number>-<screen>.bmp; walks of the same name go on with each other's numbers.
class Shots {
 public:
  explicit Shots(std::wstring walk);
  void Take(HWND window, const std::wstring& screen);

 private:
  std::wstring walk_, folder_;
};

// The language the demo asks for: chosen from the window's list (shown for the run through
// the "SelectLanguage" value).
// Chooses the list entry `name` (a language's own name) as a user does; false when absent.
bool ChooseListLanguage(HWND window, const std::wstring& name);
void ChooseDemoLanguage(HWND window);
// The welcome screen's road into the installation: the demo's language, the accept box, then
// Install Now once it is enabled.
void StartInstallation(HWND window);
// A manifest item whose setup is the fake setup served under /files/.
std::string ManifestSetupItem(const std::string& file, const std::string& name, const std::string& parameter);
json ManifestRoute(const std::string& items, const std::string& header = "");
// The consent is recorded machine-wide; each walk starts from a known value.
void SetRecordedConsent(DWORD value);
void ShowLanguageList(bool show);
// The update check's answer when no newer installer is offered.
json NoUpdateRoute();

// The installer, the account server with a manifest of one setup, the helpdesk (the same
// server) and a folder to install into.
struct WizardRun {
  ScratchDir temp{L"temp"};
  ScratchDir files{L"files"};
  ScratchDir install{L"install"};
  std::unique_ptr<TestServer> server;
  std::unique_ptr<RunningProgram> program;
  HWND window = nullptr;

  bool Start(const json& routes) {
    WriteFileBytes(files / L"AlphaSetup.exe", ReadFileBytes(BuildPath(L"tests\\e2e\\fake-setup.exe")));
    TestServer::Options options;
    options.root = files.path();
    options.routes = routes;
    server = std::make_unique<TestServer>(options);
    return server->ok();
  }
  RunOptions Options(DWORD timeoutMs = 180000) const {
    RunOptions options;
    options.tempDir = temp.path();
    options.timeoutMs = timeoutMs;
    options.env[L"TAVO_ACCOUNT_ORIGIN"] = server->Url(L"");
    options.env[L"TAVO_HELPDESK_ORIGIN"] = server->Url(L"");
    return options;
  }
  HWND Launch(std::vector<std::wstring> args, const RunOptions& options) {
    program = std::make_unique<RunningProgram>(args, options);
    window = program->WaitForWindow(kMainWindowTitle, 60000);
    return window;
  }
  HWND Launch(std::vector<std::wstring> args = {}) {
    args.insert(args.end(), {L"/nomutexcheck", L"/noselfupdate", L"/installpath", install.path()});
    return Launch(args, Options());
  }
  // A user's start: the update check on (answered by the server's routes), the welcome screen
  // reached once the check found no update.
  HWND LaunchWithUpdateCheck(std::vector<std::wstring> args = {}) {
    std::wstring installId = L"zbtq2";
    for (size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == L"/installid") installId = args[i + 1];
    args.insert(args.end(), {L"/nomutexcheck", L"/installpath", install.path()});
    if (!Launch(args, Options())) return nullptr;
    EXPECT_TRUE(WaitUntil([&] { return Contains(Log(installId), L"] Debug Checking self update Succ.\r\n"); }, 60000))
        << "the update check did not end";
    EXPECT_TRUE(WaitUntil([&] { return Visible(window, IDC_ACCEPT_EULA); }, 10000));
    return window;
  }
  // An uninstall run of `target` started from the temporary copy's folder, so that its window
  // belongs to the process started here. Null (with a failure noted) when it cannot start.
  HWND LaunchUninstall(const std::wstring& target) {
    const std::wstring folder = temp / L"TavoUnInstaller";
    const std::wstring copy = folder + L"\\TavoInstaller.exe";
    EXPECT_TRUE(CreateFolders(folder));
    EXPECT_TRUE(CopyFileW(InstallerExePath().c_str(), copy.c_str(), FALSE));
    RunOptions options = Options();
    options.exe = copy;
    return Launch({L"/uninstall", target}, options);
  }
  std::wstring Log(const std::wstring& id = L"zbtq2") const {
    std::wstring text;
    for (const std::wstring& file : InstallerLogFiles(temp.path(), id)) text += ReadUtf16File(file);
    return text;
  }
};

}  // namespace wizard_walk
