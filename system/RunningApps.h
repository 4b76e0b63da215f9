// Recognising running applications of the suite and closing them before an installation:
// polite stop commands for the few that understand one, then forced termination. The list of
// candidates comes from the product catalogue; a process counts as the suite's only when its
// file's version resource names the maker.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

class RunningAppCheck {
 public:
  // Appends the suite executable table (40 rows).
  void BuildTable();
  // Enables "SeDebugPrivilege" in the installer's own token. False when it cannot.
  static bool EnableDebugPrivilege();
  // Fills `running` from a fresh process snapshot and notes whether "chrome.exe" runs.
  void Scan();
  std::wstring NameAt(size_t index) const;
  size_t Count() const { return running_.size(); }
  bool ChromeRunning() const { return chromeRunning_; }
  // The partner offer lists a running browser too.
  void AddRunning(const std::wstring& name) { running_.push_back(name); }
  const std::vector<std::wstring>& Table() const { return table_; }

  // The publisher check: a table row and a version resource that names the maker.
  bool IsSuiteApplication(HANDLE process, HMODULE module, const std::wstring& baseName) const;
  void StopSpecialApplications() const;
  void TerminateSuiteApplications() const;
  void CloseChrome() const;

 private:
  std::vector<std::wstring> table_;
  std::vector<std::wstring> running_;
  bool chromeRunning_ = false;
};

// Pieces of the decisions above that need no processes (tested on their own).
namespace running_apps {
// The first test on a raw version block: the 7 characters of the first "CompanyName" value.
bool RawCompanyNameHasBrand(const std::vector<BYTE>& block);
// Whether a special application at `version` (major, minor, build, revision) gets its stop
// command; "Conveyor.exe" always does. Names are compared without letter case.
bool ShouldStop(const std::wstring& baseName, WORD major, WORD minor, WORD build, WORD revision);
// The logged stop command: "%s /stopMediaServer" for the media server, "%s /stop" otherwise.
std::wstring StopCommandText(const std::wstring& baseName, const std::wstring& path);
// Every process id of a snapshot, at most `limit` of them.
std::vector<DWORD> SnapshotProcessIds(size_t limit, bool* chromeSeen);
}  // namespace running_apps
