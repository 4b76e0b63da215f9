// The INI manifest parser on small fixture manifests: which steps come out, in which order,
// with which records, and what is logged.
#include <gtest/gtest.h>
#include <shlobj.h>

#include "ManifestTestSupport.h"
#include "common/RunSettings.h"
#include "common/TextConvert.h"
#include "manifest/IniSections.h"
#include "manifest/ManifestParser.h"
#include "manifest/ProductSelection.h"
#include "manifest/SystemChecks.h"

using manifest_test::ExpectLogged;
using manifest_test::LogCapture;
using manifest_test::LogRecord;
using manifest_test::ScratchRegKey;
using manifest_test::SetRegDword;
using manifest_test::SetRegString;
using manifest_test::StepSummary;
using manifest_test::TestContext;
using manifest_test::WriteIniFile;
using testing_support::ScratchDir;

namespace {

// Replaces every occurrence, resuming after the inserted text so that it is not rescanned.
// Replace(L"aa", L"a", L"aa") gives "aaaa": after the first swap the search resumes at index 2,
// swaps once more and stops.
std::wstring Replace(std::wstring text, const std::wstring& from, const std::wstring& to) {
  for (size_t pos = text.find(from); pos != std::wstring::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

// Registry and files the fixtures refer to: "$REG" is a scratch key holding an old and a
// current VC runtime and a current .NET, "$FILE" an existing setup on disk.
class ManifestFixture {
 public:
  // dir_ and reg_ are declared before context_, so both exist when TestContext(dir_) runs and when
  // the body writes under the scratch key.
  ManifestFixture() : context_(TestContext(dir_)) {
    // vc_current equals the fixtures' minversion 14.38.33135.0, vc_old is below it, and
    // net_current matches kDotNet's 528040.
    SetRegString(HKEY_LOCAL_MACHINE, reg_ / L"vc_current", L"Version", L"v14.38.33135");
    SetRegString(HKEY_LOCAL_MACHINE, reg_ / L"vc_old", L"Version", L"v14.0.24215");
    SetRegDword(HKEY_LOCAL_MACHINE, reg_ / L"net_current", L"Release", 528040);
    localSetup_ = dir_ / L"offline_setup.exe";
    testing_support::WriteFileBytes(localSetup_, "MZ");
    // The context holds a pointer to this fixture's list, so names added through excluded() apply
    // to every later Parse.
    context_.excluded = &excluded_;
  }

  StepBuildContext& context() { return context_; }
  ExcludedAppList& excluded() { return excluded_; }
  const ScratchDir& dir() const { return dir_; }
  const std::wstring& localSetup() const { return localSetup_; }
  const std::wstring& reg() const { return reg_.path(); }

  // "$REG" is substituted before "$FILE", and ".ini" is appended to the name inside the scratch
  // folder.
  std::wstring Write(const std::wstring& name, const std::wstring& ini) {
    std::wstring path = dir_ / (name + L".ini");
    WriteIniFile(path, Replace(Replace(ini, L"$REG", reg_.path()), L"$FILE", localSetup_));
    return path;
  }

  // Resets the header and the base install folder first, so one fixture can parse several
  // manifests without results leaking. ParseManifest may append the manifest's installfolder to
  // that folder.
  StepList Parse(const std::wstring& name, const std::wstring& ini) {
    header = ManifestHeader();
    installFolder = L"C:\\Program Files (x86)";
    return ParseManifest(Write(name, ini), context_, header, installFolder);
  }

  // Public so that tests read what the last Parse filled in.
  ManifestHeader header;
  std::wstring installFolder;

 private:
  ScratchDir dir_;
  ScratchRegKey reg_;
  StepBuildContext context_;
  ExcludedAppList excluded_;
  std::wstring localSetup_;
};

const wchar_t kSetup[] = L"[setup]\nproductionname=Tavo Suite\n";

// Points checkreg at the older runtime, so the item is needed and yields its two steps.
const wchar_t kVc[] =
    L"[vcredist_x86]\nfilename=vc_redist.x86.exe\nurl=https://dl.example/vc.exe\nparameter=/install /quiet\n"
    L"displayname=VC\nminversion=14.38.33135.0\ncheckreg=$REG\\vc_old\n";
// Points checkreg at a key that is never written, so .NET is always treated as needed.
const wchar_t kDotNet[] =
    L"[dotnet48]\nfilename=ndp48.exe\nurl=https://dl.example/ndp48.exe\nparameter=/q\ndisplayname=NET\n"
    L"minversion=528040\ncheckreg=$REG\\missing\n";
const wchar_t kHub[] =
    L"[action_hub]\nfilename=hub.zip\nurl=https://dl.example/hub.zip\nuninstallid=Tavo Hub\ndisplayname=Hub\n"
    L"mainfile=hub.exe\n";

// An archive item "[action_<name>]" whose file, id, display name and main file derive from the name.
std::wstring Item(const std::wstring& name, const std::wstring& extra) {
  // Item(L"x", L"") gives file x.zip, id x, display name x and main file x.exe. extra is appended
  // as more key lines.
  return L"[action_" + name + L"]\nfilename=" + name + L".zip\nurl=https://dl.example/" + name + L".zip\nuninstallid=" +
         name + L"\ndisplayname=" + name + L"\nmainfile=" + name + L".exe\n" + extra;
}

// Expected log messages may contain "$REG", replaced with the fixture's actual key path when
// compared.
struct ParseCase {
  const wchar_t* name;
  std::wstring ini;
  bool is64Bit;
  const wchar_t* windowsVersion;
  std::wstring summary;
  std::vector<LogRecord> logged;
};

}  // namespace

// Steps come out by section kind, not file position: VC, then .NET, then actions. Any required
// element missing anywhere, or a missing setup section, reduces the list to a single 16, even
// after good items. "[Setup]" does not count as the setup section. A prerequisite without check
// keys is treated as present. unsupportedos is matched against the current version by whole
// comma-separated pieces. A filename with folder parts is refused.
TEST(ManifestParser, TableOfManifests) {
  const std::wstring setup = kSetup;
  const ParseCase cases[] = {
      {L"file order does not matter", std::wstring(kHub) + kDotNet + setup + kVc, true, L"7",
       L"8:VC 12:VC 8:NET 12:NET 9:Hub 13:Hub 14",
       {{L"Info", L"**************Install Product Name :Tavo Suite *************"}}},
      {L"only a setup section", setup, true, L"7", L"16", {{L"Error", L"essencial elements setup missing"}}},
      {L"no setup section", std::wstring(kHub) + Item(L"b", L""), true, L"7", L"16",
       {{L"Error", L"essencial elements setup missing"}}},
      {L"setup spelled differently", L"[Setup]\n" + std::wstring(kHub), true, L"7", L"16", {}},
      {L"nothing to install", setup + L"[readme]\nx=y\n", true, L"7", L"14", {}},
      {L"runtime without url and minversion", setup + kHub +
           L"[vcredist_x86]\nfilename=vc.exe\nparameter=/q\ndisplayname=VC\n",
       true, L"7", L"16",
       {{L"Error", L"parse ini item vcredist error"},
        {L"Error", L"essencial elements missing-  url    minversion"}}},
      {L"dotnet without filename and checkreg", setup + L"[dotnet48]\nurl=u\nparameter=/q\ndisplayname=NET\nminversion=1\n",
       true, L"7", L"16",
       {{L"Error", L"parse ini item dotnet error"},
        {L"Error", L"essencial elements missing- filename      checkreg"}}},
      {L"action without uninstallid and mainfile, after good items",
       setup + kVc + kHub + L"[action_tools]\nfilename=t.zip\nurl=u\ndisplayname=T\n", true, L"7", L"16",
       {{L"Error", L"parse ini item :action_tools error"},
        {L"Error", L"essencial elements missing-   uninstallid   mainfile"}}},
      {L"runtime without check keys", setup + L"[vcredist_x86]\nfilename=vc.exe\nurl=u\nparameter=/q\ndisplayname=VC\n"
                                              L"minversion=99.0\n",
       true, L"7", L"14", {}},
      {L"current runtime and framework", setup + Replace(kVc, L"vc_old", L"vc_current") +
                                             Replace(kDotNet, L"missing", L"net_current"),
       true, L"7", L"14",
       {{L"Info", L"VC Redist Reg check: reg:$REG\\vc_current, x86:1, ret: 1"}}},
      {L"64-bit runtime on 32-bit Windows, even if incomplete", setup + L"[vcredist64]\nfilename=vc64.exe\n", false,
       L"7", L"14", {}},
      {L"64-bit runtime on 64-bit Windows",
       setup + L"[vcredist64_2022]\nfilename=vc64.exe\nurl=u\nparameter=/q\ndisplayname=VC64\nminversion=14.38.33135.0\n"
               L"checkreg=$REG\\vc_old\n",
       true, L"7", L"8:VC64 12:VC64 14", {{L"Info", L"VC Redist Reg check: reg:$REG\\vc_old, x86:0, ret: 0"}}},
      {L"a section of two kinds is processed for each",
       setup + L"[vcredist_dotnet]\nfilename=both.exe\nurl=u\nparameter=/q\ndisplayname=Both\nminversion=99\n"
               L"checkreg=$REG\\missing\n",
       true, L"7", L"8:Both 12:Both 8:Both 12:Both 14", {}},
      {L"unknown file ending", setup + Item(L"doc", L"") +
                                   L"[action_txt]\nfilename=readme.txt\nurl=u\nuninstallid=R\ndisplayname=R\nmainfile=r\n",
       true, L"7", L"9:doc 13:doc 14", {}},
      {L"upper-case MSI uses the setup builder",
       setup + L"[action_msi]\nfilename=Player.MSI\nurl=u\nuninstallid=P\ndisplayname=Player\nmainfile=p.exe\n", true,
       L"7", L"9:Player 13:Player 14", {{L"Debug", L"GetMSIAction download_data fileName:Player.MSI no md5 \r\n"}}},
      {L"x86 archive on 64-bit Windows", setup + Item(L"a", L"arch=x86\n") + Item(L"b", L""), true,
       L"7", L"9:b 13:b 14", {}},
      {L"x86 archive on 32-bit Windows", setup + Item(L"a", L"arch=x86\n"), false, L"7",
       L"9:a 13:a 14", {}},
      {L"64-bit archives on 32-bit Windows",
       setup + Item(L"a", L"arch=x64\n") + Item(L"b", L"is64BitOnly=yes\n") +
           Item(L"c", L"is64BitOnly=Yes\n"),
       false, L"7", L"9:c 13:c 14", {}},
      {L"x64 archive on 64-bit Windows", setup + Item(L"a", L"arch=x64\nis64BitOnly=yes\n"), true, L"7",
       L"9:a 13:a 14", {}},
      {L"unsupported OS", setup + Item(L"a", L"unsupportedos=7,8\n") + Item(L"b", L"unsupportedos=8.1\n"),
       true, L"7", L"9:b 13:b 14", {{L"Info", L"cur OS: 7, unsupported OS: 7,8"}}},
      {L"unsupported OS matches whole pieces only", setup + Item(L"a", L"unsupportedos=8.1,10\n"), true, L"8",
       L"9:a 13:a 14", {}},
      {L"file name with a folder", setup + kHub + L"[action_evil]\nfilename=..\\..\\evil.exe\nurl=u\nuninstallid=E\n"
                                               L"displayname=E\nmainfile=e.exe\n",
       true, L"7", L"16", {{L"Error", L"parse ini item filename error, not a plain file name: ..\\..\\evil.exe"}}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
    // A fresh fixture per case gives a new scratch key and folder, with the flags set before
    // parsing.
    ManifestFixture fixture;
    fixture.context().is64BitWindows = c.is64Bit;
    fixture.context().windowsVersion = c.windowsVersion;
    LogCapture log;
    StepList steps = fixture.Parse(L"case", c.ini);
    EXPECT_EQ(StepSummary(steps), c.summary);
    std::vector<LogRecord> expected;
    // The expected records get the same key path the fixture wrote into the manifest.
    for (const LogRecord& record : c.logged) {
      expected.push_back({record.level, Replace(record.message, L"$REG", fixture.reg())});
    }
    ExpectLogged(log.records(), expected);
  }
}

// The registry check and the file check decide together. If either finds the runtime stale the
// pair is kept, but repair arguments come only when exactly one does. Both stale means a plain
// install; both current means no steps.
TEST(ManifestParser, RepairArgumentsWhenExactlyOneCheckFindsTheRuntimeStale) {
  // A runtime file of version 14.38.33135.0 where a 32-bit runtime is looked for.
  const std::wstring runtime = L"tavo_vcruntime_" + std::to_wstring(::GetCurrentProcessId()) + L".dll";
  manifest_test::SystemFolderFiles files;
  // The runtime file goes into the 32-bit system folder, SysWOW64 on 64-bit Windows. Its name
  // carries the process id so concurrent runs do not share it.
  ASSERT_TRUE(files.copy(manifest_test::BesideTestProgram(L"manifest_runtime_new.dll"),
                         manifest_test::SystemFolder(Is64BitWindows() ? CSIDL_SYSTEMX86 : CSIDL_SYSTEM) + L"\\" +
                             runtime));
  struct Case {
    std::wstring checks;
    const wchar_t* summary;
    const wchar_t* repair;
  } cases[] = {
      {L"checkreg=$REG\\vc_old\ncheckfile=" + runtime, L"8:VC 12:VC 14", L"/q /repair /norestart"},
      {L"checkreg=$REG\\vc_current\ncheckfile=tavo_missing_runtime.dll", L"8:VC 12:VC 14", L"/q /repair /norestart"},
      {L"checkreg=$REG\\vc_old\ncheckfile=tavo_missing_runtime.dll", L"8:VC 12:VC 14", L""},
      {L"checkreg=$REG\\vc_old", L"8:VC 12:VC 14", L"/q /repair /norestart"},  // an absent check is never stale
      {L"checkreg=$REG\\vc_current\ncheckfile=" + runtime, L"14", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.checks));
    ManifestFixture fixture;
    StepList steps = fixture.Parse(L"repair", std::wstring(kSetup) +
                                                  L"[vcredist_x86]\nfilename=vc.exe\nurl=https://dl.example/vc.exe\n"
                                                  L"parameter=/install /quiet\ndisplayname=VC\n"
                                                  L"minversion=14.38.33135.0\n" +
                                                  c.checks + L"\n");
    EXPECT_EQ(StepSummary(steps), c.summary);
    if (c.repair) {
      // Three steps: download, install, and the trailing one.
      ASSERT_EQ(steps.size(), 3u);
      EXPECT_EQ(steps[1].install_data.repairParameter, c.repair);
      EXPECT_EQ(steps[1].install_data.CommandLineParameter, L"/install /quiet");
    }
  }
}

// Two prerequisites with different optional keys. VC uses id, md5, size and the component flags.
// .NET has a minversion above the seeded Release, so it is stale, and an unparsable size.
TEST(ManifestParser, PrerequisiteRecords) {
  ManifestFixture fixture;
  LogCapture log;
  StepList steps = fixture.Parse(
      L"prereq", std::wstring(kSetup) +
                     L"[vcredist_x86]\nid=vc2022\nuninstallid=vcredist\nfilename=vc.exe\nurl=https://dl.example/vc.exe\n"
                     L"parameter=/q\ndisplayname=VC 2022\nminversion=14.38.33135.0\ncheckreg=$REG\\vc_old\n"
                     L"md5=0123456789abcdef0123456789abcdef\nsize=25000000\nsystemcomponents=yes\ntavocomponents=no\n"
                     L"controlpanelname=VC Runtime\nisPrerequisite=yes\n" +
                     L"[dotnet48]\nuninstallid=dotnet\nfilename=ndp48.exe\nurl=https://dl.example/ndp48.exe\n"
                     L"parameter=/q\ndisplayname=NET\nminversion=999999\ncheckreg=$REG\\net_current\nsize=big\n");
  ASSERT_EQ(StepSummary(steps), L"8:VC 2022 12:VC 2022 8:NET 12:NET 14");

  const InstallStep& download = steps[0];
  EXPECT_EQ(download.id, L"vc2022");
  EXPECT_EQ(download.download_data.UpdateType, L"");
  EXPECT_EQ(download.download_data.URL, L"https://dl.example/vc.exe");
  EXPECT_EQ(download.download_data.Name, L"vc.exe");
  EXPECT_EQ(download.download_data.md5, L"0123456789abcdef0123456789abcdef");
  EXPECT_EQ(download.download_data.ByteSize, 25000000);
  EXPECT_TRUE(download.download_data.systemComponent);
  EXPECT_FALSE(download.download_data.tavoComponent);

  const InstallData& install = steps[1].install_data;
  EXPECT_EQ(steps[1].id, L"vc2022");
  EXPECT_EQ(install.UpdateType, L"");
  EXPECT_EQ(install.InstallType, 0);
  EXPECT_EQ(install.Name, L"vc.exe");
  // The install path lies in the context's work folder under the item's file name.
  EXPECT_EQ(install.FilePath, fixture.dir() / L"work\\vc.exe");
  EXPECT_EQ(install.controlPanelName, L"VC Runtime");
  EXPECT_EQ(install.CommandLineParameter, L"/q");
  // Prerequisite installs get this fixed exit-code map and a one-second progress period. Both are
  // absent for setup items, as SetupRecords shows.
  EXPECT_EQ(install.exitCodeMap, (std::map<int, int>{{1641, 1}, {3010, 1}}));
  EXPECT_EQ(install.progressPeriodMs, 1000);
  EXPECT_TRUE(install.downloaded);
  EXPECT_TRUE(install.isPrerequisite);
  EXPECT_TRUE(install.systemComponent);
  EXPECT_FALSE(steps[1].alreadyPresent);

  // Without "id" the download step has none and the install step takes "uninstallid".
  EXPECT_EQ(steps[2].id, L"");
  EXPECT_EQ(steps[3].id, L"dotnet");
  EXPECT_EQ(steps[2].download_data.ByteSize, 0);  // "big" is not a number
  // The repair arguments stay empty here because only the registry check exists and it finds the
  // runtime stale, which is a plain install.
  EXPECT_EQ(steps[3].install_data.repairParameter, L"");

  // Records come in this order: the md5 and size of each download, with the install md5 logged
  // only when one is given.
  ExpectLogged(log.records(),
               {{L"Debug", L"Download GetPreRequestActon file:VC 2022 MD5:0123456789abcdef0123456789abcdef \r\n"},
                {L"Debug", L"Download GetPreRequestActon file:VC 2022 size:25000000 \r\n"},
                {L"Debug", L"Download GetPreRequestActon install_data md5:0123456789abcdef0123456789abcdef \r\n"},
                {L"Debug", L"Download GetPreRequestActon file:NET MD5: \r\n"},
                {L"Debug", L"Download GetPreRequestActon file:NET size:0 \r\n"}});
}

// A setup item of type .exe and one of type .msi. Both come out with UpdateType "setup" and
// InstallType 2.
TEST(ManifestParser, SetupRecords) {
  ManifestFixture fixture;
  LogCapture log;
  StepList steps = fixture.Parse(
      L"setupitem", std::wstring(kSetup) +
                        L"[action_player]\nid=player\nfilename=player.exe\nurl=https://dl.example/player.exe\n"
                        L"uninstallid=Tavo Player\ndisplayname=Player\nmainfile=player.exe\nparameter=/S /v\n"
                        L"installfolder=Tavo/Player\nupgradecode={AB-CD}\nmd5=ffff\nsize=77\n"
                        L"controlpanelname=Tavo Player 10\n" +
                        L"[action_codec]\nfilename=codec.msi\nurl=https://dl.example/codec.msi\nuninstallid=C\n"
                        L"displayname=Codec\nmainfile=c.dll\n");
  ASSERT_EQ(StepSummary(steps), L"9:Player 13:Player 9:Codec 13:Codec 14");
  const DownloadData& d = steps[0].download_data;
  EXPECT_EQ(steps[0].id, L"player");
  EXPECT_EQ(d.UpdateType, L"setup");
  EXPECT_EQ(d.ByteSize, 77);
  EXPECT_EQ(d.md5, L"ffff");
  const InstallData& i = steps[1].install_data;
  EXPECT_EQ(steps[1].id, L"player");
  EXPECT_EQ(i.UpdateType, L"setup");
  EXPECT_EQ(i.InstallType, 2);
  EXPECT_EQ(i.FilePath, fixture.dir() / L"work\\player.exe");
  EXPECT_EQ(i.Upgrade_code, L"{AB-CD}");
  // Forward slashes in installfolder become backslashes. The main file, by contrast, is kept as
  // written (see ArchiveRecords).
  EXPECT_EQ(i.InstallFolder, L"Tavo\\Player");
  EXPECT_EQ(i.checkVersionFile, L"player.exe");
  EXPECT_EQ(i.controlPanelName, L"Tavo Player 10");
  EXPECT_EQ(i.uninstallId, L"");  // setups register themselves
  // The log switch and the context's setup log path come first, then the manifest parameter.
  // Without a parameter, as for the codec, only a trailing blank follows the quoted path.
  EXPECT_EQ(i.CommandLineParameter, L" /log \"" + fixture.context().setupLogPath + L"\" /S /v");
  EXPECT_EQ(i.progressPeriodMs, 0);
  EXPECT_TRUE(i.exitCodeMap.empty());
  EXPECT_TRUE(i.downloaded);
  EXPECT_EQ(steps[3].install_data.CommandLineParameter, L" /log \"" + fixture.context().setupLogPath + L"\" ");
  ExpectLogged(log.records(), {{L"Debug", L"GetMSIAction download_data fileName:player.exe md5:ffff \r\n"},
                               {L"Debug", L"GetMSIAction download_data fileName:codec.msi no md5 \r\n"}});
}

// A main archive with most optional keys, and a sub-action add-on under the same uninstallid. The
// add-on checks the value rules: checkversion needs exactly "yes", notuninstall drops the
// uninstall entry, its startmenufolder is not kept, and noshortcut overrides shortcut.
TEST(ManifestParser, ArchiveRecords) {
  ManifestFixture fixture;
  LogCapture log;
  StepList steps = fixture.Parse(
      L"archive", std::wstring(kSetup) +
                      L"[action_hub]\nid=hub\nfilename=hub.zip\nurl=https://dl.example/hub.zip\nuninstallid=Tavo Hub\n"
                      L"displayname=Tavo Hub\nmainfile=bin/hub.exe\ninstallfolder=Tavo/Hub\nmd5=abcd\nsize=1000\n"
                      L"controlpanelname=Hub 10\ncheckversion=yes\nisPrerequisite=yes\nversion=3.1\n"
                      L"preexecfile=pre.exe\nvl=yes\ntavocomponents=yes\nstartmenu=yes\nstartmenufolder=Tavo\n"
                      L"appusermid=Tavo.Hub\nactivatorid={11-22}\n" +
                      L"[action_addon]\nfilename=addon.zip\nurl=https://dl.example/addon.zip\nuninstallid=Tavo Hub\n"
                      L"displayname=Addon\nmainfile=addon.dll\nsubaction=yes\nnotuninstall=yes\ncheckversion=true\n"
                      L"startmenufolder=ignored\nnoshortcut=yes\nshortcut=yes\n");
  ASSERT_EQ(StepSummary(steps), L"9:Tavo Hub 13:Tavo Hub 9:Addon 13:Addon 14");
  EXPECT_TRUE(steps[0].download_data.tavoComponent);
  EXPECT_EQ(steps[0].download_data.ByteSize, 1000);

  const InstallData& hub = steps[1].install_data;
  EXPECT_EQ(steps[1].id, L"hub");
  EXPECT_EQ(hub.InstallType, 3);
  // Archive installs report progress every 160 ms, against 1000 for prerequisites and 0 for
  // setups.
  EXPECT_EQ(hub.progressPeriodMs, 160);
  EXPECT_EQ(hub.uninstallId, L"Tavo Hub");
  EXPECT_EQ(hub.InstallFolder, L"Tavo\\Hub");
  EXPECT_EQ(hub.checkVersionFile, L"bin/hub.exe");
  EXPECT_EQ(hub.md5, L"abcd");
  EXPECT_EQ(hub.controlPanelName, L"Hub 10");
  EXPECT_EQ(hub.version, L"3.1");
  EXPECT_EQ(hub.preexecfile, L"pre.exe");
  EXPECT_TRUE(hub.checkVersion);
  EXPECT_TRUE(hub.isPrerequisite);
  EXPECT_TRUE(hub.isMainItem);
  EXPECT_TRUE(hub.createUninstallEntry);
  EXPECT_TRUE(hub.isVL);
  EXPECT_TRUE(hub.tavoComponent);
  EXPECT_FALSE(hub.systemComponent);
  EXPECT_TRUE(hub.wantStartMenu);
  EXPECT_EQ(hub.startMenuFolder, L"Tavo");
  EXPECT_EQ(hub.appUserModelId, L"Tavo.Hub");
  EXPECT_EQ(hub.activatorId, L"{11-22}");
  EXPECT_TRUE(hub.downloaded);
  EXPECT_TRUE(hub.sharedUninstallEntry);  // the add-on registers under the same id
  // Start-menu links alone ask for the default entry: the display name and the main file.
  EXPECT_EQ(hub.shortcuts, (std::map<std::wstring, std::wstring>{{L"Tavo Hub", L"bin/hub.exe"}}));

  const InstallData& addon = steps[3].install_data;
  EXPECT_FALSE(addon.isMainItem);
  EXPECT_FALSE(addon.createUninstallEntry);
  EXPECT_FALSE(addon.checkVersion);  // only "yes" is true
  EXPECT_EQ(addon.startMenuFolder, L"");
  EXPECT_TRUE(addon.noShortcut);
  EXPECT_TRUE(addon.shortcuts.empty());
  EXPECT_TRUE(addon.sharedUninstallEntry);

  // The pending-unzip record shows the url, and the download record shows the work-folder path.
  ExpectLogged(log.records(), {{L"Debug", L"Pending unzip action file path :https://dl.example/hub.zip "},
                               {L"Debug", L"GetUnzipAction download_data fileName:hub.zip md5:abcd \r\n"},
                               {L"Debug", L"Add download action :" + (fixture.dir() / L"work\\hub.zip") + L" "}});
}

// All cases use Item(L"x", ...), so the default shortcut is display name x pointing at main file
// x.exe. A numbered name without a comma points at the main file, and a repeated name keeps its
// last target. Reading stops at the first missing number: shortcutnameandpath2 and
// urlshortcutnameandpath3 are absent, so 3 and 4 are never read. An empty urlshortcutnameandpath1
// is skipped without stopping. A comma list in shortcut is trimmed, empty pieces are dropped, and
// one "yes" enables the default shortcut.
TEST(ManifestParser, ShortcutKeys) {
  using Shortcuts = std::map<std::wstring, std::wstring>;
  struct Case {
    const wchar_t* keys;
    Shortcuts shortcuts;
    std::vector<std::wstring> switches;
    std::vector<std::wstring> urls;
  } cases[] = {
      {L"shortcut=yes\nshortcutnameandpath=Hub,bin\\hub.exe\nshortcutnameandpath1=Hub Tools\n"
       L"shortcutnameandpath3=Never read\n",
       {{L"Hub", L"bin\\hub.exe"}, {L"Hub Tools", L"x.exe"}},
       {},
       {}},
      {L"shortcut=yes\nshortcutnameandpath=A,a.exe\nshortcutnameandpath1=A,b.exe\n", {{L"A", L"b.exe"}}, {}, {}},
      {L"shortcut=yes\n", {{L"x", L"x.exe"}}, {}, {}},
      {L"shortcut=no\nshortcutnameandpath=Hub\n", {}, {}, {}},
      {L"shortcut=yes\nnoshortcut=yes\n", {}, {}, {}},
      {L"shortcut=no, yes ,,no\n", {{L"x", L"x.exe"}}, {L"no", L"yes", L"no"}, {}},
      {L"urlshortcutnameandpath=Site,https://a.example\nurlshortcutnameandpath1=\n"
       L"urlshortcutnameandpath2=Help,https://b.example,help.ico\nurlshortcutnameandpath4=Never read\n",
       {},
       {},
       {L"Site,https://a.example", L"Help,https://b.example,help.ico"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.keys)));
    ManifestFixture fixture;
    StepList steps = fixture.Parse(L"shortcuts", std::wstring(kSetup) + Item(L"x", c.keys));
    ASSERT_EQ(steps.size(), 3u);
    const InstallData& i = steps[1].install_data;
    EXPECT_EQ(i.shortcuts, c.shortcuts);
    EXPECT_EQ(i.shortcutSwitches, c.switches);
    EXPECT_EQ(i.urlShortcuts, c.urls);
    EXPECT_EQ(i.hasUrlShortcuts, !c.urls.empty());
  }
}

// Only install steps carry the flag. a and b share id a, and c is flagged on its own because its
// id is "Tavo Common VL". e is dropped as an x86 archive before ids are counted, so d stays
// unshared.
TEST(ManifestParser, SharedUninstallEntries) {
  ManifestFixture fixture;
  StepList steps = fixture.Parse(
      L"shared", std::wstring(kSetup) + Item(L"a", L"") +
                     L"[action_b]\nfilename=b.zip\nurl=u\nuninstallid=a\ndisplayname=b\nmainfile=b\n" +
                     L"[action_c]\nfilename=c.zip\nurl=u\nuninstallid=Tavo Common VL\ndisplayname=c\nmainfile=c\n" +
                     Item(L"d", L"") +
                     // Filtered out: not counted as a second registration of d.
                     L"[action_e]\nfilename=e.zip\nurl=u\nuninstallid=d\ndisplayname=e\nmainfile=e\narch=x86\n");
  ASSERT_EQ(StepSummary(steps), L"9:a 13:a 9:b 13:b 9:c 13:c 9:d 13:d 14");
  std::vector<bool> shared;
  for (const InstallStep& step : steps) shared.push_back(step.install_data.sharedUninstallEntry);
  EXPECT_EQ(shared, (std::vector<bool>{false, true, false, true, false, true, false, false, false}));
}

// An existing local file as url, or a file of the same name already in the context's local folder,
// gives an install step only, with no download. A missing local path or a folder as url is
// downloaded like any url.
TEST(ManifestParser, WhereTheFileComesFrom) {
  ManifestFixture fixture;
  testing_support::WriteFileBytes(fixture.context().localFolder + L"\\shipped.zip", "PK");
  testing_support::CreateFolders(fixture.dir() / L"afolder.zip");
  StepList steps = fixture.Parse(
      L"files", std::wstring(kSetup) +
                    L"[action_local]\nfilename=offline_setup.exe\nurl=$FILE\nuninstallid=L\ndisplayname=L\nmainfile=l\n" +
                    L"[action_shipped]\nfilename=shipped.zip\nurl=https://dl.example/shipped.zip\nuninstallid=S\n"
                    L"displayname=S\nmainfile=s\n" +
                    L"[action_gone]\nfilename=gone.zip\nurl=C:\\no\\such\\gone.zip\nuninstallid=G\ndisplayname=G\n"
                    L"mainfile=g\n" +
                    L"[action_dir]\nfilename=d.zip\nurl=" + (fixture.dir() / L"afolder.zip") +
                    L"\nuninstallid=D\ndisplayname=D\nmainfile=d\n");
  ASSERT_EQ(StepSummary(steps), L"13:L 13:S 9:G 13:G 9:D 13:D 14");
  EXPECT_EQ(steps[0].install_data.FilePath, fixture.localSetup());
  EXPECT_FALSE(steps[0].install_data.downloaded);
  EXPECT_EQ(steps[1].install_data.FilePath, fixture.context().localFolder + L"\\shipped.zip");
  EXPECT_FALSE(steps[1].install_data.downloaded);
  EXPECT_EQ(steps[2].download_data.URL, L"C:\\no\\such\\gone.zip");
  EXPECT_EQ(steps[3].install_data.FilePath, fixture.dir() / L"work\\gone.zip");
  EXPECT_TRUE(steps[3].install_data.downloaded);
}

TEST(ManifestParser, ExcludedAppsDropBothStepsOfAnItem) {
  ManifestFixture fixture;
  // Both the hub archive and the hub setup lose both of their steps, Player keeps its own, and the
  // exclusion is logged once in stored form.
  fixture.excluded().add(L"Hub");  // stored as "tavohub"
  LogCapture log;
  StepList steps = fixture.Parse(
      L"excluded", std::wstring(kSetup) +
                       L"[action_hub]\nfilename=hub.zip\nurl=u\nuninstallid=H\ndisplayname=Hub\nmainfile=h\n" +
                       L"[action_hubsetup]\nfilename=TavoHubSetup.exe\nurl=u\nuninstallid=HS\ndisplayname=HubSetup\n"
                       L"mainfile=h\n" +
                       L"[action_player]\nfilename=player.zip\nurl=u\nuninstallid=P\ndisplayname=Player\nmainfile=p\n");
  EXPECT_EQ(StepSummary(steps), L"9:Player 13:Player 14");
  ExpectLogged(log.records(), {{L"Info", L"Exclude App: tavohub"}});
}

// The cases show the rules. A removed display name deselects its item, whether main or not, unless
// the list is still being built. An empty name never matches. A non-main item whose display name
// belongs to a screen step of a removed uninstall id is deselected too. That id rule needs at
// least one removed name, and main items are exempt from it. The default selection deselects
// nothing.
TEST(ProductSelection, DecidesByRemovedNamesAndTheSubActionsOfRemovedProducts) {
  InstallStep screenStep;
  screenStep.install_data.DisplayName = L"Hub Extras";
  screenStep.install_data.uninstallId = L"Tavo Hub";
  struct Case {
    bool building;
    std::vector<std::wstring> names;
    std::vector<std::wstring> ids;
    const wchar_t* displayName;
    bool isMainItem;
    bool deselected;
  } cases[] = {
      {false, {}, {}, L"Player", false, false},
      {false, {L"Player"}, {}, L"Player", true, true},
      {false, {L"Player"}, {}, L"Player", false, true},
      {true, {L"Player"}, {}, L"Player", false, false},  // the screen is building its own list
      {false, {L""}, {}, L"", false, false},
      {false, {L"Player"}, {L"Tavo Hub"}, L"Hub Extras", false, true},
      {false, {L"Player"}, {L"Tavo Hub"}, L"Hub Extras", true, false},
      {false, {}, {L"Tavo Hub"}, L"Hub Extras", false, false},  // no name removed at all
      {false, {L"Player"}, {L"Tavo Other"}, L"Hub Extras", false, false},
  };
  for (const Case& c : cases) {
    ProductSelection selection;
    selection.setScreenSteps({screenStep});
    selection.setRemoved(c.names, c.ids);
    selection.setBuildingList(c.building);
    EXPECT_EQ(selection.isDeselected(c.displayName, c.isMainItem), c.deselected)
        << testing::PrintToString(std::wstring(c.displayName)) << " main " << c.isMainItem;
  }
  EXPECT_FALSE(CurrentProductSelection().isDeselected(L"Player", false));
}

TEST(ManifestParser, DeselectedProductsAreLeftOut) {
  ManifestFixture fixture;
  ProductSelection selection;
  InstallStep screenStep;
  screenStep.install_data.DisplayName = L"Hub Extras";
  screenStep.install_data.uninstallId = L"Tavo Hub";
  selection.setScreenSteps({screenStep});
  selection.setRemoved({L"Player"}, {L"Tavo Hub"});
  fixture.context().selection = &selection;
  const std::wstring ini = std::wstring(kSetup) +
                           L"[action_player]\nfilename=player.exe\nurl=u\nuninstallid=P\ndisplayname=Player\nmainfile=p\n" +
                           L"[action_extras]\nfilename=extras.zip\nurl=u\nuninstallid=Tavo Hub\ndisplayname=Hub Extras\n"
                           L"mainfile=e\nsubaction=yes\n" +
                           L"[action_hub]\nfilename=hub.zip\nurl=u\nuninstallid=Tavo Hub\ndisplayname=Hub\nmainfile=h\n";
  // Player is removed by name and Hub Extras as a sub-action of the removed Tavo Hub. Hub itself
  // survives, because "Hub" is not a removed name.
  EXPECT_EQ(StepSummary(fixture.Parse(L"deselected", ini)), L"9:Hub 13:Hub 14");
  selection.setBuildingList(true);
  // While the screen builds its list, nothing is left out.
  EXPECT_EQ(StepSummary(fixture.Parse(L"building", ini)),
            L"9:Player 13:Player 9:Hub Extras 13:Hub Extras 9:Hub 13:Hub 14");
}

// A relative installfolder is appended to the base folder with slashes turned into backslashes,
// and an absolute one replaces it. An unparsable launchid gives -1 and an error.
TEST(ManifestParser, SetupSectionFillsTheHeader) {
  struct Case {
    std::wstring keys;
    const wchar_t* installFolder;
    int launchId;
    std::vector<LogRecord> logged;
  } cases[] = {
      {L"installfolder=Tavo/Suite\nlaunchid=213\n", L"C:\\Program Files (x86)\\Tavo\\Suite", 213,
       {{L"Debug", L"Start Applicatoin Id: 213"}}},
      {L"installfolder=D:\\Games\nlaunchid=abc\n", L"D:\\Games", -1, {{L"Error", L"Cannot parse lauchid: abc"}}},
      {L"launchfile=hub.exe\n", L"C:\\Program Files (x86)", -1, {}},
      // Longer than a path may be: the chosen folder stays as it was.
      {L"installfolder=" + std::wstring(300, L'x') + L"\n", L"C:\\Program Files (x86)", -1,
       {{L"Error", L"Cannot append installfolder " + std::wstring(300, L'x') + L" to C:\\Program Files (x86)"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    ManifestFixture fixture;
    LogCapture log;
    fixture.Parse(L"header", L"[setup]\nproductionname=Tavo Suite\nlaunchname=Hub\nlaunchfile=h.exe\n"
                             L"installsuccessfullyurl=https://tavo.example/done\n" +
                                 c.keys + kHub);
    EXPECT_EQ(fixture.header.productName, L"Tavo Suite");
    EXPECT_EQ(fixture.header.launchName, L"Hub");
    EXPECT_EQ(fixture.header.launchFile, L"h.exe");  // the first occurrence counts
    EXPECT_EQ(fixture.header.installSuccessUrl, L"https://tavo.example/done");
    EXPECT_EQ(fixture.header.launchId, c.launchId);
    EXPECT_EQ(fixture.installFolder, c.installFolder);
    ExpectLogged(log.records(), c.logged);
  }
}

TEST(ManifestParser, ReadsTheWholeSectionListAndWholeSections) {
  ManifestFixture fixture;
  std::wstring fillers;
  // Sixty long filler sections push the late item's name well past the first 2047 characters of
  // the section-name list.
  for (int i = 0; i < 60; ++i) fillers += L"[filler_section_with_a_long_name_" + std::to_wstring(1000 + i) + L"]\nx=1\n";
  // The late item's name lies far beyond the first 2047 characters of the section list.
  EXPECT_EQ(StepSummary(fixture.Parse(L"names", std::wstring(kSetup) + kHub + fillers + Item(L"late", L""))),
            L"9:Hub 13:Hub 9:late 13:late 14");
  // Placed so that a list cut after 2046 characters ends inside "action_alpha_2" as
  // "action_alpha": that item would run twice and the other never.
  std::wstring crafted = std::wstring(kSetup);
  // Fifty-four fillers plus the pad section place the cut inside "action_alpha_2".
  for (int i = 0; i < 54; ++i) crafted += L"[filler_section_with_a_long_name_" + std::to_wstring(1000 + i) + L"]\nx=1\n";
  crafted += L"[pad_0123456789ab]\nx=1\n" + Item(L"alpha", L"") + Item(L"alpha_2", L"");
  EXPECT_EQ(StepSummary(fixture.Parse(L"crafted", crafted)), L"9:alpha 13:alpha 9:alpha_2 13:alpha_2 14");
  // The keys after a long value are read too: the main file and the digest.
  StepList steps = fixture.Parse(L"long", std::wstring(kSetup) +
                                              L"[action_long]\nfilename=l.zip\nurl=u\nuninstallid=L\n"
                                              L"displayname=L\nfiller=" +
                                              std::wstring(5000, L'x') +
                                              L"\nmainfile=l.exe\nmd5=00112233445566778899aabbccddeeff\n");
  ASSERT_EQ(StepSummary(steps), L"9:L 13:L 14");
  EXPECT_EQ(steps[0].download_data.md5, L"00112233445566778899aabbccddeeff");
  EXPECT_EQ(steps[1].install_data.checkVersionFile, L"l.exe");
}

// A SHA-256 that can never match would be as good as none: only 64 hexadecimal digits are taken,
// in either case, for every kind of item; anything else makes the manifest unusable.
TEST(ManifestParser, Sha256IsSixtyFourHexDigitsOrTheManifestIsRefused) {
  const std::wstring upper(64, L'A');
  const std::wstring mixed = L"0123456789abcdefABCDEF" + std::wstring(42, L'9');
  struct Case {
    const wchar_t* item;  // the item's section, without its sha256 line
    std::wstring sha256;  // empty: no sha256 line
    const wchar_t* summary;
    std::wstring expected;  // the records' value
  };
  // Three item kinds, a setup, an archive and a runtime, show that the rule applies to each of
  // them.
  const wchar_t* setup =
      L"[action_player]\nfilename=player.exe\nurl=https://dl.example/player.exe\nuninstallid=P\n"
      L"displayname=Player\nmainfile=player.exe\nmd5=ffff\n";
  const wchar_t* archive =
      L"[action_hub]\nfilename=hub.zip\nurl=https://dl.example/hub.zip\nuninstallid=H\ndisplayname=Hub\n"
      L"mainfile=hub.exe\n";
  const wchar_t* runtime =
      L"[vcredist_x86]\nfilename=vc.exe\nurl=https://dl.example/vc.exe\nparameter=/q\ndisplayname=VC\n"
      L"minversion=14.38.33135.0\ncheckreg=$REG\\vc_old\n";
  const Case cases[] = {
      {setup, L"", L"9:Player 13:Player 14", L""},
      {setup, upper, L"9:Player 13:Player 14", std::wstring(64, L'a')},
      {archive, mixed, L"9:Hub 13:Hub 14", ToLowerWide(mixed)},
      {runtime, upper, L"8:VC 12:VC 14", std::wstring(64, L'a')},
      {setup, std::wstring(63, L'a'), L"16", L""},
      {setup, std::wstring(65, L'a'), L"16", L""},
      {setup, std::wstring(63, L'a') + L"g", L"16", L""},
      {archive, L"sha256:" + std::wstring(64, L'a'), L"16", L""},
      {runtime, L"-", L"16", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.item).substr(0, 16) + " sha256=" + WideToUtf8(c.sha256));
    ManifestFixture fixture;
    LogCapture log;
    std::wstring item = c.item;
    if (!c.sha256.empty()) item += L"sha256=" + c.sha256 + L"\n";
    StepList steps = fixture.Parse(L"sha", std::wstring(kSetup) + item);
    ASSERT_EQ(StepSummary(steps), c.summary);
    // Fewer than two steps means the manifest was refused. The error names the rejected value and
    // the item's file name.
    if (steps.size() < 2) {
      EXPECT_TRUE(log.contains(L"Error", L"parse ini item sha256 error, not 64 hexadecimal characters: " + c.sha256 +
                                             L" (item " + (c.item == setup ? L"player.exe" : c.item == archive ? L"hub.zip" : L"vc.exe") + L")"));
      continue;
    }
    EXPECT_EQ(steps[0].download_data.sha256, c.expected);
    EXPECT_EQ(steps[1].install_data.sha256, c.expected);
  }
}

TEST(ManifestParser, UnreadableFileIsAManifestError) {
  ManifestFixture fixture;
  ManifestHeader header;
  std::wstring folder = L"C:\\Tavo";
  // A manifest that cannot be read gives a single 16 and leaves the install folder as the caller
  // passed it.
  EXPECT_EQ(StepSummary(ParseManifest(fixture.dir() / L"missing.ini", fixture.context(), header, folder)), L"16");
  EXPECT_EQ(folder, L"C:\\Tavo");
}

TEST(IniSections, NamesKeysAndValuesAreTrimmedAndTheFirstKeyCounts) {
  ScratchDir dir;
  const std::wstring path = dir / L"trim.ini";
  // ";" around section names is trimmed, and "[;;]" trims to nothing and is dropped. A repeated
  // key keeps its first value, and a line without "=" takes its own text as the value. A ";"
  // inside a value stays.
  ASSERT_TRUE(WriteIniFile(path, L"[;setup;]\r\n[;;]\r\n[ action_a ]\r\n filename = a.zip ;\r\nfilename=b.zip\r\n"
                                 L"mainfile\r\nurl=https://x.example/?a=b\r\n"
                                 L"displayname=;Tavo; Hub;\r\n"));
  std::vector<IniSectionName> names = ReadIniSectionNames(path);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].name, L"setup");
  EXPECT_EQ(names[1].name, L"action_a");
  // The section is read back by its raw name, the one written in the file, not the trimmed one.
  ManifestItem item = ReadIniSection(path, names[1].raw);
  // Blanks go first, then ";": the blank before the trailing ";" stays.
  EXPECT_EQ(item, (ManifestItem{{L"filename", L"a.zip "},
                                {L"mainfile", L"mainfile"},
                                {L"url", L"https://x.example/?a=b"},
                                {L"displayname", L"Tavo; Hub"}}));
  EXPECT_TRUE(ReadIniSection(path, names[0].raw).empty());
}
