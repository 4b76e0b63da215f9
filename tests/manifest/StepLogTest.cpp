// The two step log forms, read back from a real log file.
#include <gtest/gtest.h>

#include "ManifestTestSupport.h"
#include "manifest/InstallStep.h"

using manifest_test::LogCapture;
using manifest_test::LogRecord;

namespace {

// Used by both tests. In either log form this step yields only its step line. Its Name alone is
// not enough to print install_data.
InstallStep PrerequisiteInstall() {
  InstallStep step;
  step.id = L"vcredist";
  step.type = StepType::InstallPrerequisite;
  step.install_data.Name = L"vc_redist.x86.exe";  // no UpdateType: nothing but the step line
  return step;
}

// The expected download block shows that the unset ReleaseNotes is written empty and the unset
// ByteSize is written as 0.
InstallStep ArchiveDownload() {
  InstallStep step;
  step.id = L"hub";
  step.type = StepType::DownloadFile;
  DownloadData& d = step.download_data;
  d.UpdateType = L"setup";
  d.URL = L"https://dl.example/hub 100%.zip";  // "%" must come out as it is
  d.DisplayName = L"Tavo Hub";
  d.Name = L"hub.zip";
  return step;
}

// Fills install, launch and checkversion data. Both tests expect them logged as launch, install,
// checkversion after the step line, whatever order they are filled in here.
InstallStep ArchiveInstall() {
  InstallStep step;
  step.id = L"hub";
  step.type = StepType::InstallItem;
  InstallData& i = step.install_data;
  i.UpdateType = L"setup";
  i.InstallType = 3;
  i.Name = L"hub.zip";
  i.FilePath = L"C:\\work\\hub.zip";
  i.DisplayName = L"Tavo Hub";
  i.Upgrade_code = L"{UP}";
  i.CommandLineParameter = L"/quiet";
  i.InstallFolder = L"Tavo\\Hub";
  i.checkVersionFile = L"hub.exe";
  i.uninstallId = L"Tavo Hub";
  i.version = L"1.2.3";
  i.preexecfile = L"pre.exe";
  step.launch_data.UpdateType = L"launch";
  step.launch_data.Name = L"hub.exe";
  step.launch_data.SilentMode = 1;
  step.checkversion_data.version = L"2.0";
  step.checkversion_data.upgradeCode = L"{CV}";
  return step;
}

// Expected text of the filled download record, starting with its own line break. The separators,
// such as the two spaces after UpdateType, are fixed by the logger and must match byte for byte.
const wchar_t kDownloadBlock[] =
    L"\n UpdateType:setup  ReleaseNotes: URL:https://dl.example/hub 100%.zip DisplayName:Tavo Hub ByteSize:0 "
    L"Name:hub.zip";
const wchar_t kLaunchBlock[] = L"\n UpdateType:launch  Name:hub.exe  SilentMode:1";
// The install record is split by three "\n " breaks. They come after Upgrade_code and after
// checkVersionFile, so one log message spans four text lines.
const wchar_t kInstallBlock[] =
    L"\n UpdateType:setup  InstallType:3  Name:hub.zip FilePath:C:\\work\\hub.zip DisplayName:Tavo Hub "
    L"Upgrade_code:{UP} \n CommandLineParameter:/quiet InstallFolder:Tavo\\Hub checkVersionFile:hub.exe \n "
    L"uninstallId:Tavo Hub version:1.2.3 preexecfile:pre.exe";
// The trailing space after "{CV}" is part of the expected message, so trimming it in the logger
// would fail both tests.
const wchar_t kCheckVersionBlock[] = L"\n version:2.0  upgradeCode:{CV} ";

// Builds a record heading: sixteen dashes, the record name, then seventeen dashes.
std::wstring Heading(const wchar_t* name) { return std::wstring(L"----------------") + name + L"-----------------"; }

}  // namespace

// List form: each step gets "current step:N id:X type:T " with its index and a trailing space.
// Filled records follow as separate Debug messages. Here that gives 8 messages for 4 steps.
TEST(StepLog, ListFormNumbersEveryStepAndWritesOnlyFilledRecords) {
  LogCapture log;
  InstallStep finish;
  finish.type = StepType::Finish;
  // The Finish step has no id, so its line reads "id: type:14" with nothing between the colon and
  // the space.
  LogStepList({PrerequisiteInstall(), ArchiveDownload(), ArchiveInstall(), finish});

  std::vector<LogRecord> records = log.records();
  std::vector<std::wstring> expected = {
      L"current step:0 id:vcredist type:12 ",
      L"current step:1 id:hub type:9 ",
      Heading(L"download_data") + kDownloadBlock,
      L"current step:2 id:hub type:13 ",
      Heading(L"launch_data") + kLaunchBlock,
      Heading(L"install_data") + kInstallBlock,
      Heading(L"checkversion_data") + kCheckVersionBlock,
      L"current step:3 id: type:14 ",
  };
  // Checks the count before indexing, so a short log stops the test instead of reading past
  // records.
  ASSERT_EQ(records.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(records[i].level, L"Debug");
    EXPECT_EQ(records[i].message, expected[i]) << "line " << i;
  }
}

// Current-step form: every step opens with the fixed "Start Install Action" instead of a numbered
// line. Headings use "internal" and spaces where the list form uses underscores.
TEST(StepLog, CurrentStepFormUsesTheInternalHeadings) {
  LogCapture log;
  LogCurrentStep(PrerequisiteInstall());
  LogCurrentStep(ArchiveDownload());
  LogCurrentStep(ArchiveInstall());

  std::vector<std::wstring> expected = {
      L"Start Install Action",
      L"Start Install Action",
      Heading(L"internal download data") + kDownloadBlock,
      L"Start Install Action",
      Heading(L"internal launch data") + kLaunchBlock,
      Heading(L"internal install data") + kInstallBlock,
      Heading(L"internal checkversion data") + kCheckVersionBlock,
  };
  // messages() compares text only; the level is checked in the list-form test.
  EXPECT_EQ(log.messages(), expected);
}
