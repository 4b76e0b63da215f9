/*
 * Counts the steps that take part in the "(n/total)" progress text and writes step lists to the
 * debug log. LogStepList and LogCurrentStep both go through LogStepRecords and differ only in the
 * heading table they pass, so a new record field has to be added there once for both log forms.
 */
#include "manifest/InstallStep.h"

#include "common/InstallLog.h"

bool IsCountedInstallStep(StepType type) {
  return type == StepType::InstallPrerequisite || type == StepType::InstallItem || type == StepType::Uninstall;
}

int CountInstallSteps(const StepList& steps) {
  int count = 0;
  // Steps of other types, such as downloads or the manifest fetch, do not add to the total.
  for (const InstallStep& step : steps) {
    if (IsCountedInstallStep(step.type)) ++count;
  }
  return count;
}

namespace {

// The two log forms differ only in the heading of each record block.
struct BlockHeadings {
  const wchar_t* download;
  const wchar_t* launch;
  const wchar_t* install;
  const wchar_t* checkversion;
};

const BlockHeadings kListHeadings = {
    L"----------------download_data-----------------",
    L"----------------launch_data-----------------",
    L"----------------install_data-----------------",
    L"----------------checkversion_data-----------------",
};

const BlockHeadings kCurrentHeadings = {
    L"----------------internal download data-----------------",
    L"----------------internal launch data-----------------",
    L"----------------internal install data-----------------",
    L"----------------internal checkversion data-----------------",
};

// Each record block is logged only when its marker field is filled: UpdateType for the download,
// launch and install records, version for the version check. Prerequisite steps leave UpdateType
// empty, so a prerequisite download or install logs only the step line and no record block.
void LogStepRecords(const InstallStep& step, const BlockHeadings& headings) {
  const DownloadData& d = step.download_data;
  if (!d.UpdateType.empty()) {
    // ByteSize is cast to long long so that it matches %lld.
    LogDebug(L"%s\n UpdateType:%s  ReleaseNotes:%s URL:%s DisplayName:%s ByteSize:%lld Name:%s", headings.download,
             d.UpdateType.c_str(), d.ReleaseNotes.c_str(), d.URL.c_str(), d.DisplayName.c_str(),
             static_cast<long long>(d.ByteSize), d.Name.c_str());
  }
  const LaunchData& l = step.launch_data;
  if (!l.UpdateType.empty()) {
    LogDebug(L"%s\n UpdateType:%s  Name:%s  SilentMode:%d", headings.launch, l.UpdateType.c_str(), l.Name.c_str(),
             l.SilentMode);
  }
  const InstallData& i = step.install_data;
  if (!i.UpdateType.empty()) {
    LogDebug(L"%s\n UpdateType:%s  InstallType:%d  Name:%s FilePath:%s DisplayName:%s Upgrade_code:%s \n"
             L" CommandLineParameter:%s InstallFolder:%s checkVersionFile:%s \n"
             L" uninstallId:%s version:%s preexecfile:%s",
             headings.install, i.UpdateType.c_str(), i.InstallType, i.Name.c_str(), i.FilePath.c_str(),
             i.DisplayName.c_str(), i.Upgrade_code.c_str(), i.CommandLineParameter.c_str(), i.InstallFolder.c_str(),
             i.checkVersionFile.c_str(), i.uninstallId.c_str(), i.version.c_str(), i.preexecfile.c_str());
  }
  const CheckVersionData& c = step.checkversion_data;
  if (!c.version.empty()) {
    LogDebug(L"%s\n version:%s  upgradeCode:%s ", headings.checkversion, c.version.c_str(), c.upgradeCode.c_str());
  }
}

}  // namespace

void LogStepList(const StepList& steps) {
  int number = 0;
  for (const InstallStep& step : steps) {
    // Steps are numbered from 0 in list order, and the type is logged as its fixed enum number.
    LogDebug(L"current step:%d id:%s type:%d ", number++, step.id.c_str(), static_cast<int>(step.type));
    LogStepRecords(step, kListHeadings);
  }
}

void LogCurrentStep(const InstallStep& step) {
  LogDebug(L"Start Install Action");
  LogStepRecords(step, kCurrentHeadings);
}
