// One step of an installation run and the list the runner walks. Steps are plain values: the
// list, the runner's current step and every worker thread hold their own copies, so copying a
// step copies all of its texts and containers (the compiler's copy does exactly that).
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

// What a step does. The runner dispatches on the value only; the numbers are shared with the
// hub and appear in the log, so they never change.
enum class StepType : int {
  None = 0,  // a freshly initialised step
  ShowErrorPage = 2,
  FetchManifest = 5,
  DownloadPrerequisite = 8,
  DownloadFile = 9,
  SendReport = 10,
  InstallPrerequisite = 12,
  InstallItem = 13,
  Finish = 14,
  ManifestError = 16,
  Uninstall = 17,
  RestartInstaller = 18,
};

// InstallData::InstallType values.
enum InstallKind : int {
  kInstallPrerequisiteSetup = 0,
  kInstallSetupProgram = 2,  // setup program or MSI package
  kInstallArchive = 3,       // zip archive, handled by the archive worker
};

// A file to fetch.
struct DownloadData {
  std::wstring UpdateType;    // "setup" for application files, empty for prerequisites
  std::wstring ReleaseNotes;  // always empty
  std::wstring URL;
  std::wstring DisplayName;
  int64_t ByteSize = 0;       // expected size, 0 when not given; 64-bit like every file size
  std::wstring Name;          // local file name inside the run's working folder
  std::wstring md5;           // 32 hex digits, empty when none
  std::wstring sha256;        // 64 lower-case hex digits, empty when none; checked beside the MD5
  int retryCount = 0;         // automatic retries already made
  bool systemComponent = false;
  bool tavoComponent = false;
};

// A setup to run or an archive to unpack.
struct InstallData {
  std::wstring UpdateType;  // "setup" for application items, empty for prerequisites
  int InstallType = 0;      // InstallKind
  std::wstring Name;
  std::wstring FilePath;
  std::wstring DisplayName;
  std::wstring Upgrade_code;
  std::wstring CommandLineParameter;
  std::wstring InstallFolder;  // "/" already turned into "\"
  std::wstring checkVersionFile;
  std::wstring uninstallId;
  std::wstring version;
  std::wstring preexecfile;
  std::wstring startMenuFolder;
  std::map<std::wstring, std::wstring> shortcuts;  // name -> target relative to the install folder
  std::wstring appUserModelId;
  std::wstring activatorId;
  std::wstring controlPanelName;  // empty: the display name is shown
  std::map<int, int> exitCodeMap;  // setup exit codes with a special meaning
  int progressPeriodMs = 0;        // 0: the platform's minimum timer period
  bool checkVersion = false;
  // isMainItem and createUninstallEntry: the archive builder sets them unless the item says
  // otherwise; every other step keeps false (only the archive worker reads them).
  bool isMainItem = false;
  bool sharedUninstallEntry = false;
  bool createUninstallEntry = false;
  bool isVL = false;
  bool wantShortcuts = false;
  bool wantStartMenu = false;
  bool downloaded = false;  // the step before this one downloads the file
  std::wstring md5;
  std::wstring sha256;  // as DownloadData::sha256
  bool isPrerequisite = false;
  bool hasUrlShortcuts = false;
  std::vector<std::wstring> urlShortcuts;
  std::vector<std::wstring> shortcutSwitches;
  std::wstring repairParameter;  // non-empty: run the setup a second time with these arguments
  bool systemComponent = false;
  bool tavoComponent = false;
  bool noShortcut = false;
};

struct LaunchData {
  std::wstring UpdateType;
  std::wstring Name;
  int SilentMode = 0;
};

struct CheckVersionData {
  std::wstring version;
  std::wstring upgradeCode;
};

// The user's problem report carried by a SendReport step.
struct ProblemReport {
  std::wstring email;
  std::wstring subject;
  std::wstring description;
  std::wstring name;
};

struct InstallStep {
  std::wstring id;  // groups the steps of one item in hub reports
  StepType type = StepType::None;
  DownloadData download_data;
  LaunchData launch_data;
  InstallData install_data;
  CheckVersionData checkversion_data;
  ProblemReport report;
  // The prerequisite is already current: the setup worker reports success without running it.
  bool alreadyPresent = false;
};

// The run's ordered steps; the front is next.
using StepList = std::deque<InstallStep>;

// Steps that count for the "(n/total)" progress text: prerequisite, item and uninstall steps.
bool IsCountedInstallStep(StepType type);
int CountInstallSteps(const StepList& steps);

// The values of the manifest's "setup" section that outlive parsing. One per run.
// A component the manifest names for which the list has no steps.
struct LeftOutComponent {
  std::wstring id;
  std::wstring displayName;
  std::wstring fileName;
  bool current = false;  // true: the machine already has it; false: deselected, excluded or not for this system
};

struct ManifestHeader {
  std::wstring productName;
  std::wstring installFolder;
  std::wstring launchFile;
  int launchId = -1;  // -1: none
  std::wstring launchName;
  std::wstring installSuccessUrl;
  std::vector<LeftOutComponent> leftOut;  // filled by each build of the list
};

// Writes every step of a freshly built list to the log ("current step:N ..." and its records).
void LogStepList(const StepList& steps);
// Writes the step the runner is about to execute ("Start Install Action" and its records).
void LogCurrentStep(const InstallStep& step);
