// The result file's record of a run: which component ended how, and the JSON document an
// administrator's deployment parses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/RunOutcome.h"

namespace {

using json = nlohmann::json;

// Puts the name and file in download_data for the two download types and in install_data for every
// other type.
InstallStep Step(StepType type, const std::wstring& id, const std::wstring& name, const std::wstring& file) {
  InstallStep step;
  step.type = type;
  step.id = id;
  if (type == StepType::DownloadFile || type == StepType::DownloadPrerequisite) {
    step.download_data.DisplayName = name;
    step.download_data.Name = file;
  } else {
    step.install_data.DisplayName = name;
    step.install_data.Name = file;
  }
  return step;
}

TEST(RunOutcomeTest, EachComponentEndsAsItsStepsReportedAndTheDocumentHasTheAgreedShape) {
  RunOutcomeRecord record;
  // The manifest's items often have no id: a component's steps are matched by name and file.
  const InstallStep alphaDownload = Step(StepType::DownloadFile, L"", L"Tavo Alpha \u00e9", L"Alpha.exe");
  const InstallStep alphaSetup = Step(StepType::InstallItem, L"", L"Tavo Alpha \u00e9", L"Alpha.exe");
  InstallStep runtimeSetup = Step(StepType::InstallPrerequisite, L"vc", L"VC", L"vc.exe");
  // This prerequisite setup later reports exit code 0, yet it is expected to end as already
  // current with no exit code.
  runtimeSetup.alreadyPresent = true;
  const InstallStep betaDownload = Step(StepType::DownloadFile, L"beta", L"Beta", L"Beta.exe");
  const InstallStep betaSetup = Step(StepType::InstallItem, L"beta", L"Beta", L"Beta.exe");
  const InstallStep gammaDownload = Step(StepType::DownloadFile, L"gamma", L"Gamma", L"Gamma.exe");
  const InstallStep gammaSetup = Step(StepType::InstallItem, L"gamma", L"Gamma", L"Gamma.exe");
  const InstallStep deltaSetup = Step(StepType::InstallItem, L"delta", L"Delta", L"Delta.msi");
  const InstallStep epsilonSetup = Step(StepType::InstallItem, L"eps", L"Epsilon", L"Eps.exe");
  const InstallStep zetaSetup = Step(StepType::InstallItem, L"zeta", L"Zeta", L"Zeta.zip");
  InstallStep finish;
  finish.type = StepType::Finish;
  record.List({alphaDownload, alphaSetup, runtimeSetup, betaDownload, betaSetup, gammaDownload, gammaSetup,
               deltaSetup, epsilonSetup, zetaSetup, finish});
  // Alpha's download and setup share a name and file and become one entry; with the finish
  // excluded, this gives alpha, vc, beta, gamma, delta, eps and zeta.
  ASSERT_EQ(7u, record.components().size()) << "one entry per component, none for the finish";
  // Of these two, the entry flagged true is expected to end as already current and the other as
  // skipped.
  record.ListLeftOut({{L"net", L"Framework", L"net.exe", true}, {L"", L"Eta", L"Eta.exe", false}});

  // Alpha's bytes add up over both tries (300 + 700 = 1000), and its seconds run from its first
  // start to its setup's end: 1000 to 3250 gives 2.25.
  record.StepBegins(alphaDownload, 1000);
  record.DownloadEnded(alphaDownload, 300, false, 1500);  // a failed try, tried again
  record.StepBegins(alphaDownload, 1600);
  record.DownloadEnded(alphaDownload, 700, false, 2000);
  record.StepBegins(alphaSetup, 2000);
  // With both flags false, exit code 3010 still ends as installed and is kept in the document.
  record.SetupEnded(alphaSetup, 3010, false, false, 3250);
  record.StepBegins(runtimeSetup, 3300);
  record.SetupEnded(runtimeSetup, 0, false, false, 3300);
  record.StepBegins(betaDownload, 4000);
  // The given-up download keeps its 42 bytes and is marked failed, and it has no exit code because
  // its setup never ran.
  record.DownloadEnded(betaDownload, 42, true, 5000);  // given up
  record.StepBegins(gammaDownload, 6000);
  record.DownloadEnded(gammaDownload, 0, false, 6000);  // the cached copy
  record.StepBegins(gammaSetup, 6000);
  // The first flag makes this setup failed while keeping its code 1603; the second flag, as zeta
  // shows, marks a setup as already current.
  record.SetupEnded(gammaSetup, 1603, true, false, 7000);
  record.StepBegins(zetaSetup, 7000);
  record.SetupEnded(zetaSetup, 0, false, true, 7100);  // its installed copy was current
  // With no end reported, delta counts as failed, and its time runs to the run's end of 9500: 1.5
  // seconds.
  record.StepBegins(deltaSetup, 8000);  // under way when the run ended

  // The duration is rounded to three decimals: 12.34567 gives 12.346.
  const json doc = json::parse(RunResultJson(-1, true, 12.34567, record.components(), 9500));
  EXPECT_EQ(-1, doc["exitCode"]);
  EXPECT_EQ(true, doc["restartNeeded"]);
  EXPECT_DOUBLE_EQ(12.346, doc["durationSeconds"].get<double>());
  ASSERT_EQ(9u, doc["components"].size()) << "in the order of the step list, then those left out";
  struct Expected {
    const char* id;
    const char* displayName;
    const char* outcome;
    json setupExitCode;
    int64_t bytes;
    double seconds;
  };
  const Expected expected[] = {
      {"", "Tavo Alpha \xc3\xa9", "installed", 3010, 1000, 2.25},
      {"vc", "VC", "already current", nullptr, 0, 0.0},
      {"beta", "Beta", "failed", nullptr, 42, 1.0},
      {"gamma", "Gamma", "failed", 1603, 0, 1.0},
      {"delta", "Delta", "failed", nullptr, 0, 1.5},
      {"eps", "Epsilon", "not reached", nullptr, 0, 0.0},
      {"zeta", "Zeta", "already current", nullptr, 0, 0.1},
      {"net", "Framework", "already current", nullptr, 0, 0.0},
      {"", "Eta", "skipped", nullptr, 0, 0.0},
  };
  for (size_t i = 0; i < 9; ++i) {
    const Expected& e = expected[i];
    const json& c = doc["components"][i];
    SCOPED_TRACE(e.displayName);
    // Each component has exactly the six keys checked below.
    EXPECT_EQ(6u, c.size()) << c.dump();
    EXPECT_EQ(e.id, c["id"]);
    EXPECT_EQ(e.displayName, c["displayName"]);
    EXPECT_EQ(e.outcome, c["outcome"]);
    // A null here means the document holds null for setups that reported no exit code.
    EXPECT_EQ(e.setupExitCode, c["setupExitCode"]);
    EXPECT_EQ(e.bytes, c["bytesDownloaded"]);
    EXPECT_DOUBLE_EQ(e.seconds, c["seconds"].get<double>());
  }
}

TEST(RunOutcomeTest, RemovalsAndAComponentInstalledAgainByTheHub) {
  RunOutcomeRecord record;
  const InstallStep removal = Step(StepType::Uninstall, L"p", L"Tavo Player", L"");
  record.List({removal});
  record.StepBegins(removal, 10);
  record.SetupEnded(removal, 0, false, false, 20);
  const InstallStep download = Step(StepType::DownloadFile, L"s", L"Studio", L"Studio.exe");
  const InstallStep setup = Step(StepType::InstallItem, L"s", L"Studio", L"Studio.exe");
  for (int round = 0; round < 2; ++round) {
    // Listing the same component again keeps a single entry, so the document has two components in
    // all.
    record.List({download, setup});
    record.StepBegins(download, 100 + round * 1000);
    record.DownloadEnded(download, 5, false, 200 + round * 1000);
    record.StepBegins(setup, 200 + round * 1000);
    // The first round fails with code 1 and the second succeeds; the second round's values replace
    // the first's, so bytes stay 5 and seconds are 1100 to 1400, that is 0.3.
    record.SetupEnded(setup, round == 0 ? 1 : 0, round == 0, false, 400 + round * 1000);
  }
  const json doc = json::parse(RunResultJson(0, false, 0, record.components(), 5000));
  ASSERT_EQ(2u, doc["components"].size());
  EXPECT_EQ("removed", doc["components"][0]["outcome"]);
  // The removal's exit code 0 is reported, and its outcome reads removed rather than installed.
  EXPECT_EQ(0, doc["components"][0]["setupExitCode"]);
  const json& studio = doc["components"][1];
  EXPECT_EQ("installed", studio["outcome"]) << "the second round is what counts";
  EXPECT_EQ(0, studio["setupExitCode"]);
  EXPECT_EQ(5, studio["bytesDownloaded"]);
  EXPECT_DOUBLE_EQ(0.3, studio["seconds"].get<double>());
  // An empty component list still gives an array, not null.
  EXPECT_TRUE(json::parse(RunResultJson(0, false, 0, {}, 0))["components"].is_array());
}

}  // namespace
