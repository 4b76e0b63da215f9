// Restarting the shell and starting programs for the desktop user, under Wine. The shell is a
// stand-in (fake-setup.exe under another name), so the test desktop keeps its own explorer;
// the desktop user's shell window comes from shell-window-helper.exe.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <nlohmann/json.hpp>

#include "common/Registry.h"
#include "common/RunSettings.h"
#include "common/TextConvert.h"
#include "support/TestSupport.h"
#include "system/ComputerRestart.h"
#include "system/DesktopLaunch.h"
#include "system/LaunchRegistry.h"

using testing_support::BuildPath;
using testing_support::LogCapture;
using testing_support::ReadFileBytes;
using testing_support::RunningProgram;
using testing_support::RunOptions;
using testing_support::ScratchDir;

namespace {

// A copy of fake-setup.exe: every start appends its command line to "<path>.log".
std::wstring PlaceRecorder(const std::wstring& path) {
  ::CopyFileW(BuildPath(L"tests\\e2e\\fake-setup.exe").c_str(), path.c_str(), FALSE);
  return path;
}

std::vector<std::wstring> RecordedLines(const std::wstring& recorder) {
  std::wstring text = Utf8ToWide(ReadFileBytes(recorder + L".log"));
  if (!text.empty() && text[0] == 0xFEFF) text.erase(0, 1);
  std::vector<std::wstring> lines;
  size_t start = 0;
  for (size_t end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1) {
    size_t stop = end > start && text[end - 1] == L'\r' ? end - 1 : end;  // written in text mode
    lines.push_back(text.substr(start, stop - start));
  }
  return lines;
}

// Started programs record themselves a little later than the start call returns.
std::vector<std::wstring> WaitForLines(const std::wstring& recorder, size_t count) {
  for (int i = 0; i < 100; ++i) {
    auto lines = RecordedLines(recorder);
    if (lines.size() >= count) return lines;
    ::Sleep(100);
  }
  return RecordedLines(recorder);
}

std::vector<std::wstring> Arguments(const std::wstring& commandLine) {
  int count = 0;
  LPWSTR* argv = ::CommandLineToArgvW(commandLine.c_str(), &count);
  std::vector<std::wstring> out(argv, argv + count);
  ::LocalFree(argv);
  return out;
}

// The JSON object of a "--ns-arguments=" argument.
nlohmann::json NsArguments(const std::wstring& argument) {
  const std::wstring prefix = L"--ns-arguments=";
  if (argument.rfind(prefix, 0) != 0) return nullptr;
  return nlohmann::json::parse(WideToUtf8(argument.substr(prefix.size())), nullptr, false);
}

// The hub registered under its launch id for the life of the object.
class RegisteredHub {
 public:
  explicit RegisteredHub(const std::wstring& path) {
    UniqueRegKey key = CreateRegKey(HKEY_LOCAL_MACHINE, LaunchRegistryKey(kHubLaunchId));
    ok_ = key && WriteRegString(key.get(), path, L"2024-1-1 00:00:00");
    path_ = path;
  }
  ~RegisteredHub() { DeleteRegValue(HKEY_LOCAL_MACHINE, LaunchRegistryKey(kHubLaunchId), path_); }
  bool ok() const { return ok_; }

 private:
  std::wstring path_;
  bool ok_ = false;
};

const nlohmann::json kUninstallPage = {{"type", "open"}, {"path", "/manageaccount/toUninstall"}};

class ShellStandIn : public ::testing::Test {
 protected:
  void TearDown() override { SetShellProgramForTesting(L""); }
};

// The desktop shell's window, held by a helper process for the life of the object.
class DesktopShellWindow {
 public:
  DesktopShellWindow() : helper_({}, Options()) { window_ = helper_.WaitForWindow(L"tavo-test-shell", 20000); }
  HWND window() const { return window_; }

 private:
  static RunOptions Options() {
    RunOptions options;
    options.exe = BuildPath(L"tests\\system\\shell-window-helper.exe");
    return options;
  }
  RunningProgram helper_;
  HWND window_ = nullptr;
};

}  // namespace

TEST_F(ShellStandIn, RunningShellsAreEndedAndOneIsStartedAgain) {
  ScratchDir dir;
  std::wstring shell = PlaceRecorder(dir / L"tavoshell.exe");
  SetShellProgramForTesting(shell);
  RunOptions options;
  options.exe = shell;
  RunningProgram first({L"/sleep:60000"}, options), second({L"/sleep:60000"}, options);
  ASSERT_TRUE(first.started() && second.started());
  ASSERT_EQ(WaitForLines(shell, 2).size(), 2u);

  LogCapture log;
  EXPECT_TRUE(RestartExplorer());
  EXPECT_EQ(first.Wait(5000).exitCode, 0u);
  EXPECT_EQ(second.Wait(5000).exitCode, 0u);
  auto lines = WaitForLines(shell, 3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Arguments(lines[2]).size(), 1u) << lines[2];  // started without arguments
  EXPECT_TRUE(log.Contains(L"Info Explorer restart completed!"));
  EXPECT_FALSE(log.Contains(L"Explorer process not found"));
}

TEST_F(ShellStandIn, AShellThatIsNotRunningIsStillStartedAndAMissingOneIsReported) {
  ScratchDir dir;
  std::wstring shell = PlaceRecorder(dir / L"tavoshell2.exe");
  SetShellProgramForTesting(shell);
  {
    LogCapture log;
    EXPECT_TRUE(RestartExplorer());
    EXPECT_EQ(WaitForLines(shell, 1).size(), 1u);
    EXPECT_TRUE(log.Contains(L"Info Explorer process not found or termination failed"));
    EXPECT_TRUE(log.Contains(L"Info Explorer restart completed!"));
  }
  SetShellProgramForTesting(dir / L"missing-shell.exe");
  LogCapture log;
  EXPECT_TRUE(RestartExplorer());
  EXPECT_TRUE(log.Contains(L"Info Explorer startup failed!"));
  EXPECT_TRUE(log.Contains(L"Info failed to restart explorer"));
  EXPECT_FALSE(log.Contains(L"Explorer restart completed!"));
}

TEST(DesktopLaunch, WithTheDesktopShellProgramsStartWithItsTokenAndTheHandoffReachesTheLauncher) {
  ScratchDir dir;
  ASSERT_TRUE(testing_support::CreateFolders(dir / L"Program Files\\Tavo"));
  std::wstring app = PlaceRecorder(dir / L"Program Files\\Tavo\\TavoLauncher.exe");
  DesktopShellWindow shell;
  ASSERT_NE(shell.window(), nullptr);
  ASSERT_EQ(::GetShellWindow(), shell.window());

  LogCapture log;
  // Without a hand-off the launcher gets no arguments; the path with its blank stays one argument.
  Settings().handoffRead = FALSE;
  LaunchApplication(app);
  auto lines = WaitForLines(app, 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Arguments(lines[0]), std::vector<std::wstring>{app});
  EXPECT_TRUE(log.Contains(L"Info RunUnelevatedProcess successfully: \"" + app + L"\""));

  // A hand-off from the clipboard cannot end the JSON text or add an argument of its own.
  Settings().handoffRead = TRUE;
  Settings().appName = L"Tavo Video \"x\" --evil";
  Settings().usecaseId = L"c:\\u\\1";
  Settings().startApp = L"yes";
  LaunchApplication(app);
  lines = WaitForLines(app, 2);
  ASSERT_EQ(lines.size(), 2u);
  auto args = Arguments(lines[1]);
  ASSERT_EQ(args.size(), 2u) << lines[1];
  const std::wstring prefix = L"--ns-arguments=";
  ASSERT_EQ(args[1].rfind(prefix, 0), 0u);
  auto object = nlohmann::json::parse(WideToUtf8(args[1].substr(prefix.size())), nullptr, false);
  ASSERT_TRUE(object.is_object()) << args[1];
  EXPECT_EQ(object, nlohmann::json({{"type", "open"}, {"page", "open"}, {"appid", ""},
                                    {"appName", "Tavo Video \"x\" --evil"}, {"usecaseId", "c:\\u\\1"},
                                    {"startApp", "yes"}}));
  Settings().handoffRead = FALSE;

  // The hub's uninstall page, through the hub registered under its launch id.
  RegisteredHub hub(app);
  ASSERT_TRUE(hub.ok());
  OpenUninstallCenter();
  lines = WaitForLines(app, 3);
  ASSERT_EQ(lines.size(), 3u);
  args = Arguments(lines[2]);
  ASSERT_EQ(args.size(), 2u) << lines[2];
  EXPECT_EQ(NsArguments(args[1]), kUninstallPage);
  EXPECT_FALSE(log.Contains(L"RunUnelevatedProcess failed for uninstall link"));
}

TEST(DesktopLaunch, WithoutAShellWindowTheLaunchFallsBackToAnElevatedStart) {
  if (::GetShellWindow() != nullptr) {
    // A helper of an earlier test may still hold the window while it closes.
    for (int i = 0; i < 50 && ::GetShellWindow() != nullptr; ++i) ::Sleep(100);
  }
  ASSERT_EQ(::GetShellWindow(), nullptr);
  ScratchDir dir;
  std::wstring app = PlaceRecorder(dir / L"Tool.exe");
  LogCapture log;
  EXPECT_FALSE(RunUnelevatedProcess(L"\"" + app + L"\" /never"));
  EXPECT_TRUE(log.Contains(L"Error Failed to GetWindowThreadProcessId. Error: "));

  Settings().handoffRead = FALSE;
  LaunchApplication(app);
  auto lines = WaitForLines(app, 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Arguments(lines[0]), std::vector<std::wstring>{app});
  EXPECT_EQ(log.Count(L"Failed to GetWindowThreadProcessId"), 2u);

  // The launcher with a hand-off and the uninstall page are shell-executed from here instead.
  std::wstring launcher = PlaceRecorder(dir / L"TavoLauncher.exe");
  Settings().handoffRead = TRUE;
  Settings().appName = L"Tavo Editor";
  Settings().usecaseId = L"7";
  Settings().startApp = L"no";
  LaunchApplication(launcher);
  Settings().handoffRead = FALSE;
  RegisteredHub hub(launcher);
  ASSERT_TRUE(hub.ok());
  OpenUninstallCenter();
  auto launched = WaitForLines(launcher, 2);
  ASSERT_EQ(launched.size(), 2u);
  // Each start is a process of its own, so the two lines may come in either order.
  std::vector<nlohmann::json> objects;
  for (const auto& line : launched) {
    auto args = Arguments(line);
    ASSERT_EQ(args.size(), 2u) << line;
    objects.push_back(NsArguments(args[1]));
  }
  const nlohmann::json handoff = {{"type", "open"}, {"page", "open"}, {"appid", ""}, {"appName", "Tavo Editor"},
                                  {"usecaseId", "7"}, {"startApp", "no"}};
  EXPECT_TRUE((objects == std::vector<nlohmann::json>{handoff, kUninstallPage}) ||
              (objects == std::vector<nlohmann::json>{kUninstallPage, handoff}));
  EXPECT_TRUE(log.Contains(L"Error RunUnelevatedProcess failed for uninstall link. cmd=\"" + launcher +
                           L"\" --ns-arguments={\\\"type\\\":\\\"open\\\",\\\"path\\\":\\\"/manageaccount/toUninstall\\\"}"));
  EXPECT_EQ(log.Count(L"Failed to GetWindowThreadProcessId"), 4u);

  // Nothing is started for a path that does not exist or names a folder.
  LaunchApplication(dir / L"missing.exe");
  LaunchApplication(dir.path());
  EXPECT_EQ(log.Count(L"Failed to GetWindowThreadProcessId"), 4u);
}

TEST(DesktopLaunch, TheHandoffFlagIsSetByAValidHandoffEvenWithoutItsTexts) {
  RunSettings settings;
  EXPECT_FALSE(ApplyHandoffText(L"{\"howtoTag\":\"wrong\",\"appName\":\"x\"}", settings));
  EXPECT_FALSE(settings.handoffRead);
  EXPECT_TRUE(ApplyHandoffText(std::wstring(L"{\"howtoTag\":\"") + kHandoffTag + L"\",\"appName\":5}", settings));
  EXPECT_TRUE(settings.handoffRead);
  EXPECT_EQ(settings.appName, L"");
}

TEST(ComputerRestart, TheRebootIsAskedForWithTheShutdownPrivilegeAndAPlannedInstallationReason) {
  std::vector<std::pair<UINT, DWORD>> calls;
  SetRebootCallForTesting([&calls](UINT flags, DWORD reason) {
    calls.emplace_back(flags, reason);
    return TRUE;
  });
  RestartComputer();
  SetRebootCallForTesting(nullptr);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, static_cast<UINT>(EWX_REBOOT));  // no force flag
  EXPECT_EQ(calls[0].second, static_cast<DWORD>(SHTDN_REASON_FLAG_PLANNED | SHTDN_REASON_MAJOR_APPLICATION |
                                                SHTDN_REASON_MINOR_INSTALLATION));
  HANDLE token = nullptr;
  ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  LUID shutdown{};
  ASSERT_TRUE(::LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &shutdown));
  PRIVILEGE_SET wanted{1, PRIVILEGE_SET_ALL_NECESSARY, {{shutdown, 0}}};
  BOOL enabled = FALSE;
  EXPECT_TRUE(::PrivilegeCheck(token, &wanted, &enabled));
  EXPECT_TRUE(enabled);
  ::CloseHandle(token);
}
