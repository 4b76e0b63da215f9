// Driving the real installer's window as its user does, shared by the walks: waiting, reading
// and clicking controls of the other process, its popups, the account server with a manifest,
// and the welcome screen's road into the installation.
#pragma once
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/NetTestSupport.h"
#include "support/TestSupport.h"

namespace wizard {

using nettest::json;
using nettest::TestServer;
using testing_support::RunningProgram;
using testing_support::RunOptions;
using testing_support::ScratchDir;

// The rows of the installation settings' product list: the hub, then the manifest's products.
constexpr int kHubRowId = 2000;
extern const wchar_t kMainWindowTitle[];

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
// A control anywhere below `parent` (the product rows sit in a child dialog of their own).
HWND FindDescendant(HWND parent, int id);

// An English text of the installer's own string tables, read from its exe.
std::wstring TableText(UINT id);
// The texts are compared with the English table unless the demo chose another language.
bool EnglishRun();

// A popup (a dialog with an OK button) of the installer other than its main window.
HWND WaitForPopup(const RunningProgram& program, HWND main, DWORD timeoutMs);
void Answer(HWND popup, int button);

// The language the demo asks for (TAVO_WIZARD_LANGUAGE), chosen from the window's list.
void ChooseDemoLanguage(HWND window);
// Chooses the entry of the window's language list written `name` (the language's own name).
bool ChooseListLanguage(HWND window, const std::wstring& name);
// The welcome screen's road into the installation: the demo's language, the accept box, then
// Install Now once it is enabled.
void StartInstallation(HWND window);
// Shows or hides the window's language list for the next runs ("SelectLanguage").
void ShowLanguageList(bool show);

// A manifest item whose setup is the fake setup served under /files/.
std::string ManifestSetupItem(const std::string& file, const std::string& name, const std::string& parameter);
json ManifestRoute(const std::string& items, const std::string& header = "");
// The update check's answer when no installer newer than this one is offered.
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

  bool Start(const json& routes);
  RunOptions Options(DWORD timeoutMs = 180000) const;
  HWND Launch(std::vector<std::wstring> args, const RunOptions& options);
  // The suite's usual walk: no update check, the scratch install folder.
  HWND Launch(std::vector<std::wstring> args = {});
  // A user's start: the update check on (the server needs NoUpdateRoute), the scratch install
  // folder; returns once the check is over and the welcome screen shows.
  HWND LaunchWithUpdateCheck(std::vector<std::wstring> args = {});
  // An uninstall run of `target` started from the temporary copy's folder, so that its window
  // belongs to the process started here. Null (with a failure noted) when it cannot start.
  HWND LaunchUninstall(const std::wstring& target);
  std::wstring Log(const std::wstring& id = L"zbtq2") const;
};

}  // namespace wizard
