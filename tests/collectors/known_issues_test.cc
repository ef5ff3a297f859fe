#include "collectors/known_issues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "base/settings.h"
#include "base/strings.h"
#include "testing/https_server.h"
#include "testing/log_capture.h"
#include "testing/sample_catalogue.h"
#include "testing/sample_home.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace gleaner::collectors {
namespace {

namespace fs = std::filesystem;

const std::string kHelp = settings::Defaults().dependencies_help_url;

TEST(KnownIssuesReportTest, Format) {
  knownIssues none;
  EXPECT_EQ(none.write(), "0 Known issues found.\n");
  EXPECT_EQ(none.write().size(), 22u);

  knownIssues two;
  two.issues = {{"First", "one", {"a b c new version 2", "d e f new version 3"}},
                {"Second\r\nName : injected", "two", {}}};
  EXPECT_EQ(
      two.write(),
      "2 Known issues found.\n"
      "\nKnown Issue # 0\nName : First\nDescription : one\n\ta b c new version 2\n\td e f new version 3\n"
      "\nKnown Issue # 1\nName : Second  Name : injected\nDescription : two\n");
}

// A catalogue that knows every asset at the version given by the table, by artifact id.
pom::CheckConfig fakeCatalogue(std::map<std::string, std::string> versions) {
  pom::CheckConfig cfg;
  cfg.lookup = [versions](const std::string&, const std::string& artifact,
                          std::stop_token) -> Result<catalogue::Asset> {
    auto it = versions.find(artifact);
    if (it == versions.end()) return Status::Error("can't retrieve asset, status code 404 Not Found");
    catalogue::Asset a;
    a.Version = it->second;
    return a;
  };
  return cfg;
}

class ConnectorVersionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = tmp_.path() / "home";
    work_ = tmp_.path() / "work";
    testing::BuildSampleHome(home_);
    fs::create_directories(work_);
    vp_.Pid = 4711;
    vp_.VornHome = home_.string();
    vp_.VornVersion = "4.4.0";
  }

  testing::TempDir tmp_;
  fs::path home_, work_;
  discovery::VornProcess vp_;
};

TEST_F(ConnectorVersionsTest, OneIssuePerOutdatedApplicationInMarkerOrder) {
  auto issues = checkConnectorVersions(
      vp_, work_.string(), fakeCatalogue({{"vorn-http-connector", "1.3.0"}, {"vorn-db-module", "4.4.0"}}));
  ASSERT_EQ(issues.size(), 2u);
  // billing-app's project file lies in a sub-folder below META-INF; it is still found.
  EXPECT_EQ(issues[0].name, "Application billing-app dependencies can be updated");
  EXPECT_EQ(issues[0].description, "1 new dependencies version found for the application " +
                                       (home_ / "apps/billing-app").string() + ". check " + kHelp);
  EXPECT_EQ(issues[0].affectedObjects,
            std::vector<std::string>{
                "org.vorn.connectors vorn-http-connector ${connector.version} new version 1.3.0"});
  EXPECT_EQ(issues[1].name, "Application orders-api dependencies can be updated");

  knownIssues report{issues};
  const std::string text = report.write();
  EXPECT_TRUE(
      strings::StartsWith(text, "2 Known issues found.\n\nKnown Issue # 0\nName : Application billing-app"));
  EXPECT_TRUE(strings::Contains(
      text, "\nKnown Issue # 1\nName : Application orders-api dependencies can be updated\n"));
}

TEST_F(ConnectorVersionsTest, UpToDateApplicationsGiveNoIssue) {
  auto issues = checkConnectorVersions(
      vp_, work_.string(),
      fakeCatalogue({{"vorn-http-connector", "1.2.0"}, {"ostrand-json-module", "2.0.0"}}));
  EXPECT_TRUE(issues.empty());
}

TEST_F(ConnectorVersionsTest, MarkersWithoutProjectFilesAndUnparsableProjectFiles) {
  // "aaa" has no project file (passed over); "orders-api" holds garbage, which ends the check after
  // billing-app's issue; "zzz" would have an issue but is never reached.
  std::ofstream(home_ / "apps/aaa-anchor.txt") << "x";
  fs::create_directories(home_ / "apps/aaa/classes");
  std::ofstream(home_ / "apps/orders-api/pom.xml", std::ios::trunc) << "not a project file";
  std::ofstream(home_ / "apps/zzz-anchor.txt") << "x";
  fs::create_directories(home_ / "apps/zzz");
  fs::copy_file(home_ / "apps/billing-app/META-INF/maven/com.example/billing-app/pom.xml",
                home_ / "apps/zzz/pom.xml");
  testing::LogCapture logs;
  auto issues =
      checkConnectorVersions(vp_, work_.string(), fakeCatalogue({{"vorn-http-connector", "9.0.0"}}));
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].name, "Application billing-app dependencies can be updated");
  EXPECT_TRUE(logs.Contains("Can't parse pom " + (home_ / "apps/orders-api/pom.xml").string() +
                            ", unable to unmarshal pom file. Reason: "));
}

TEST_F(ConnectorVersionsTest, TheCopyInTheWorkFolderIsReadFirst) {
  fs::create_directories(work_ / "apps/copied-app");
  std::ofstream(work_ / "apps/copied-app-anchor.txt") << "x";
  std::ofstream(work_ / "apps/copied-app/pom.xml")
      << "<project><dependencies><dependency><groupId>com.ostrand.x</"
         "groupId><artifactId>vorn-http-connector</artifactId>"
         "<version>0.1.0</version></dependency></dependencies></project>";
  auto issues =
      checkConnectorVersions(vp_, work_.string(), fakeCatalogue({{"vorn-http-connector", "1.3.0"}}));
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].name, "Application copied-app dependencies can be updated");
  EXPECT_EQ(issues[0].affectedObjects,
            std::vector<std::string>{"com.ostrand.x vorn-http-connector 0.1.0 new version 1.3.0"});
}

TEST_F(ConnectorVersionsTest, NoApplicationsGiveAnEmptyReport) {
  fs::remove_all(home_ / "apps");
  EXPECT_TRUE(checkConnectorVersions(vp_, work_.string(), fakeCatalogue({})).empty());
  discovery::VornProcess no_home;
  no_home.Pid = 7;
  testing::LogCapture logs;
  auto path = KnownIssues(Context(testing::RealParts()), no_home, work_.string());
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, (work_ / "known_issues_7.txt").string());
  EXPECT_EQ(testing::ReadFile(*path), "0 Known issues found.\n");
  EXPECT_TRUE(logs.Contains("libraries.Loaded() Windows not supported."));
}

// The collector against a real HTTPS catalogue on 127.0.0.1, trusted through the CA setting.
TEST_F(ConnectorVersionsTest, ReportFromTheCatalogueOverHTTPS) {
  testing::HttpsServer server;
  testing::AddSampleCatalogue(server.server());
  ASSERT_TRUE(server.Start()) << server.error();
  settings::Settings s = settings::Defaults();
  s.catalogue_url = server.base_url();
  s.ca_file = server.ca_file();
  settings::ReplaceForTesting(s);
  auto path = KnownIssues(Context(testing::RealParts()), vp_, work_.string());
  settings::ReplaceForTesting(std::nullopt);
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, (work_ / "known_issues_4711.txt").string());
  const std::string report = testing::ReadFile(*path);
  auto lines = strings::Lines(report);
  ASSERT_GE(lines.size(), 12u) << report;
  EXPECT_EQ(lines[0], "2 Known issues found.");
  EXPECT_EQ(lines[2], "Known Issue # 0");
  EXPECT_EQ(lines[3], "Name : Application billing-app dependencies can be updated");
  EXPECT_EQ(lines[4], "Description : 2 new dependencies version found for the application " +
                          (home_ / "apps/billing-app").string() + ". check " + kHelp);
  // The lines of one application come in the order its lookups finished.
  std::vector<std::string> billing = {std::string(lines[5]), std::string(lines[6])};
  std::sort(billing.begin(), billing.end());
  EXPECT_EQ(billing, (std::vector<std::string>{
                         "\torg.vorn.connectors vorn-http-connector ${connector.version} new version 1.3.0",
                         "\torg.vorn.modules vorn-db-module ${vorn.version} new version 4.5.0"}));
  EXPECT_EQ(lines[8], "Known Issue # 1");
  EXPECT_EQ(lines[9], "Name : Application orders-api dependencies can be updated");
  EXPECT_EQ(lines[11], "\torg.vorn.connectors vorn-http-connector ${connector.version} new version 1.3.0");
}

}  // namespace
}  // namespace gleaner::collectors
