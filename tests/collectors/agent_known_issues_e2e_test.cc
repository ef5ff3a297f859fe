// The "knownissues" and "agent" options of a download, end to end through the program, against the
// sample runtime, with the catalogue setting pointing at an HTTPS server on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/strings.h"
#include "platform/subprocess.h"
#include "testing/https_server.h"
#include "testing/sample_catalogue.h"
#include "testing/sample_home.h"
#include "testing/sample_runtime.h"
#include "testing/temp_dir.h"

namespace gleaner::collectors {
namespace {

namespace fs = std::filesystem;

// The test sets up, in order, a sample home with an expired agent keystore, a local HTTPS
// catalogue and a running sample runtime whose pid the program is pointed at. Each ASSERT stops
// the test before a later step could depend on a step that failed.
TEST(AgentKnownIssuesE2ETest, DownloadWithBothOptions) {
  testing::TempDir home, work;
  testing::BuildSampleHome(home.path());
  std::string err;
  ASSERT_TRUE(testing::AddSampleAgent(home.path(), /*expired=*/true, &err)) << err;
  testing::HttpsServer catalogue;
  testing::AddSampleCatalogue(catalogue.server());
  ASSERT_TRUE(catalogue.Start()) << catalogue.error();
  testing::SampleRuntime rt(home.path());
  ASSERT_TRUE(rt.Start()) << rt.error();
  const std::string pid = std::to_string(rt.pid());

  // The program is started through /usr/bin/env so that the catalogue URL and CA file reach it as
  // environment variables. The two-minute timeout bounds the whole run, and --compress=false
  // leaves the dump as a plain folder that the test can read directly.
  platform::RunOptions options;
  options.timeout = std::chrono::seconds(120);
  auto run = platform::NewPosixCommandRunner()->Run(
      {"/usr/bin/env", "GLEANER_CATALOGUE_URL=" + catalogue.base_url(),
       "GLEANER_CA_FILE=" + catalogue.ca_file(), GLEANER_BINARY, "--script", "download", "-p", pid, "-o",
       "knownissues,agent", "-w", work.str(), "--compress=false"},
      options);
  ASSERT_TRUE(run.ok()) << run.status().message();
  ASSERT_TRUE(run->Succeeded()) << run->Describe() << "\n" << run->err;

  fs::path dump;
  // The loop keeps only the last entry, so the fresh work folder must hold exactly one dump
  // folder, whose name ends in "_pid" followed by the runtime's pid.
  for (const auto& entry : fs::directory_iterator(work.path())) dump = entry.path();
  ASSERT_TRUE(strings::EndsWith(dump.filename().string(), "_pid" + pid)) << dump;

  const fs::path report = dump / ("known_issues_" + pid + ".txt");
  const std::string issues = testing::ReadFile(report);
  // The report counts the issues first, then numbers each issue from 0 and names the application
  // whose dependencies are behind the catalogue, with each outdated dependency on a tab-indented
  // line.
  EXPECT_TRUE(strings::StartsWith(issues,
                                  "2 Known issues found.\n\nKnown Issue # 0\n"
                                  "Name : Application billing-app dependencies can be updated\n"))
      << issues;
  EXPECT_TRUE(
      strings::Contains(issues, "\torg.vorn.modules vorn-db-module ${vorn.version} new version 4.5.0\n"));
  EXPECT_TRUE(strings::Contains(
      issues, "\nKnown Issue # 1\nName : Application orders-api dependencies can be updated\n"));
  // ostrand-json-module must not be listed because its version already equals the catalogue's.
  EXPECT_FALSE(strings::Contains(issues, "ostrand-json-module"));  // already the catalogue's version
  // Standard error points to the report's path and repeats each issue's name on an indented line
  // of its own.
  EXPECT_TRUE(strings::Contains(
      run->err, "Known issues found!!, please check file " + report.string() +
                    " for details\n           "
                    "\tName : Application billing-app dependencies can be updated\n           "
                    "\tName : Application orders-api dependencies can be updated"))
      << run->err;

  const std::string conf = (home.path() / "conf").string();
  // The expired keystore makes the expiration line read "!! EXPIRED !!" with a trailing space. The
  // certificate block after it starts with the alias and creation date and ends with the version
  // line.
  const std::string agent = testing::ReadFile(dump / ("agent_installation_" + pid + ".txt"));
  EXPECT_TRUE(strings::StartsWith(agent,
                                  "Vorn Agent version : 2.4.5\n"
                                  "Found 1 files matching vorn-agent.yml in " +
                                      conf +
                                      "\n"
                                      "Found 1 files matching vorn-agent.jks in " +
                                      conf +
                                      "\n"
                                      "Vorn Agent certificate expiration : !! EXPIRED !! \n"
                                      "Alias name: vorn-agent\nCreation date: "))
      << agent;
  EXPECT_TRUE(strings::Contains(agent, "\nOwner: CN=vorn-agent,OU=Agents,O=Ostrand Test,C=US\n"));
  EXPECT_TRUE(strings::EndsWith(agent, "\nVersion: 3\n"));
  // Both agent files are copied byte for byte into the dump folder.
  EXPECT_EQ(testing::ReadFile(dump / "vorn-agent.yml"),
            testing::ReadFile(home.path() / "conf/vorn-agent.yml"));
  EXPECT_EQ(testing::ReadFile(dump / "vorn-agent.jks"),
            testing::ReadFile(home.path() / "conf/vorn-agent.jks"));

  // options.txt names each collector that ran, each on a line of its own.
  const std::string ran = testing::ReadFile(dump / "options.txt");
  EXPECT_TRUE(strings::Contains(ran, "\nKnownIssues"));
  EXPECT_TRUE(strings::Contains(ran, "\nAgentInstallationDetails"));
}

}  // namespace
}  // namespace gleaner::collectors
