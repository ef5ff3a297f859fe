/*
 * Tests the known-issues collector: the text that knownIssues writes, and checkConnectorVersions,
 * which reads each application's project file, asks a catalogue lookup for every dependency and
 * makes one issue for each application that has newer versions. Lookups come from fakeCatalogue's
 * table or from a lambda that always fails, so no network is needed. The last tests run the whole
 * KnownIssues collector with settings swapped in by ReplaceForTesting, and reset them with nullopt
 * right after the call. A check that cannot finish fills unchecked_dependencies or
 * unread_projects, which make the report say it is incomplete and make the collector's result an
 * error.
 */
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
#include "testing/sample_home_test.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace gleaner::collectors {
namespace {

namespace fs = std::filesystem;

// Every issue description ends with this link, so it is taken from the default settings rather
// than written out.
const std::string kHelp = settings::Defaults().dependencies_help_url;

TEST(KnownIssuesReportTest, Format) {
  // An empty report is a single line: 21 characters plus the newline gives the 22 bytes checked
  // below.
  knownIssues none;
  EXPECT_EQ(none.write(), "0 Known issues found.\n");
  EXPECT_EQ(none.write().size(), 22u);

  knownIssues two;
  // The second name carries CR LF; the expected text shows each of the two turned into a space, so
  // a name cannot start a forged "Name :" line.
  two.issues = {{"First", "one", {"a b c new version 2", "d e f new version 3"}},
                {"Second\r\nName : injected", "two", {}}};
  // Issues are numbered from 0, each after a blank line; affected objects follow on tab-indented
  // lines, and an issue with none ends at its description.
  EXPECT_EQ(
      two.write(),
      "2 Known issues found.\n"
      "\nKnown Issue # 0\nName : First\nDescription : one\n\ta b c new version 2\n\td e f new version 3\n"
      "\nKnown Issue # 1\nName : Second  Name : injected\nDescription : two\n");

  // What could not be checked is said first; "0 Known issues found." is never its report.
  knownIssues partial;
  partial.issues = {{"First", "one", {}}};
  // The newline inside this entry comes out as one space, and the entries are joined with "; " on
  // one line.
  partial.unchecked_dependencies = {"app: org.vorn.x:a (can't get request\nhttps://x.invalid)",
                                    "app: org.vorn.x:b (404)"};
  partial.unread_projects = {"/h/apps/c/pom.xml (unable to unmarshal pom file. Reason: EOF)"};
  // Any entry in either list makes the check incomplete, so the header says so instead of giving a
  // bare count.
  EXPECT_FALSE(partial.complete());
  EXPECT_EQ(
      partial.write(),
      "1 Known issues found; the check is incomplete.\n"
      "2 dependencies could not be checked: app: org.vorn.x:a (can't get request https://x.invalid); "
      "app: org.vorn.x:b (404)\n"
      "1 project file could not be read: /h/apps/c/pom.xml (unable to unmarshal pom file. Reason: EOF)\n"
      "\nKnown Issue # 0\nName : First\nDescription : one\n");
  // incompleteness() holds the same two sentences joined by ". " with no final period or newline,
  // which suits its use as an error message.
  EXPECT_EQ(
      partial.incompleteness(),
      "2 dependencies could not be checked: app: org.vorn.x:a (can't get request https://x.invalid); "
      "app: org.vorn.x:b (404). 1 project file could not be read: /h/apps/c/pom.xml (unable to unmarshal "
      "pom file. Reason: EOF)");
  EXPECT_TRUE(none.complete());
  EXPECT_EQ(none.incompleteness(), "");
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

// vp_, home_ and work_ come from SampleHomeTest, which lays out billing-app and orders-api under
// the home.
class ConnectorVersionsTest : public testing::SampleHomeTest {};

// Only the connector's catalogue version is newer than what the sample projects declare; issues
// come in the order of the application markers.
TEST_F(ConnectorVersionsTest, OneIssuePerOutdatedApplicationInMarkerOrder) {
  auto issues = checkConnectorVersions(vp_, work_.string(),
                                       fakeCatalogue({{"vorn-http-connector", "1.3.0"},
                                                      {"vorn-db-module", "4.4.0"},
                                                      {"ostrand-json-module", "2.0.1"}}))
                    .issues;
  ASSERT_EQ(issues.size(), 2u);
  // billing-app's project file lies in a sub-folder below META-INF; it is still found.
  EXPECT_EQ(issues[0].name, "Application billing-app dependencies can be updated");
  // The count in the description is the number of affected-object lines, and the path is the
  // application's folder in the home.
  EXPECT_EQ(issues[0].description, "1 new dependencies version found for the application " +
                                       (home_ / "apps/billing-app").string() + ". check " + kHelp);
  // Each line is group, artifact, the version as written in the project file (a property reference
  // stays unresolved) and the catalogue's version.
  EXPECT_EQ(issues[0].affectedObjects,
            std::vector<std::string>{
                "org.vorn.connectors vorn-http-connector ${connector.version} new version 1.3.0"});
  EXPECT_EQ(issues[1].name, "Application orders-api dependencies can be updated");

  // A knownIssues built from issues alone is complete, so the header has no "incomplete" clause.
  knownIssues report{issues};
  const std::string text = report.write();
  EXPECT_TRUE(
      strings::StartsWith(text, "2 Known issues found.\n\nKnown Issue # 0\nName : Application billing-app"));
  EXPECT_TRUE(strings::Contains(
      text, "\nKnown Issue # 1\nName : Application orders-api dependencies can be updated\n"));
}

TEST_F(ConnectorVersionsTest, UpToDateApplicationsGiveNoIssue) {
  // Catalogue versions equal to what the projects declare give no issue, and a report with nothing
  // unchecked is complete.
  knownIssues found = checkConnectorVersions(
      vp_, work_.string(),
      fakeCatalogue(
          {{"vorn-http-connector", "1.2.0"}, {"ostrand-json-module", "2.0.0"}, {"vorn-db-module", "4.4.0"}}));
  EXPECT_TRUE(found.issues.empty());
  EXPECT_TRUE(found.complete());
  EXPECT_EQ(found.write(), "0 Known issues found.\n");
}

// A catalogue that cannot be reached (the usual case on a production host): nothing is checked,
// every application is still tried, and the collector says so instead of reporting no issues.
TEST_F(ConnectorVersionsTest, LookupsThatFailMakeTheReportIncomplete) {
  pom::CheckConfig unreachable;
  // Every lookup fails, so all five dependencies (three of billing-app, two of orders-api) are
  // listed as "app: group:artifact (error)".
  unreachable.lookup = [](const std::string&, const std::string&,
                          std::stop_token) -> Result<catalogue::Asset> {
    return Status::Error("can't get request https://catalogue.invalid: Could not resolve hostname");
  };
  knownIssues found = checkConnectorVersions(vp_, work_.string(), unreachable);
  EXPECT_TRUE(found.issues.empty());
  std::vector<std::string> unchecked = found.unchecked_dependencies;
  // Sorted because lookups can finish in any order.
  std::sort(unchecked.begin(), unchecked.end());
  const std::string why = " (can't get request https://catalogue.invalid: Could not resolve hostname)";
  EXPECT_EQ(unchecked, (std::vector<std::string>{
                           "billing-app: com.ostrand.modules:ostrand-json-module" + why,
                           "billing-app: org.vorn.connectors:vorn-http-connector" + why,
                           "billing-app: org.vorn.modules:vorn-db-module" + why,
                           "orders-api: com.ostrand.modules:ostrand-json-module" + why,
                           "orders-api: org.vorn.connectors:vorn-http-connector" + why,
                       }));
  EXPECT_TRUE(strings::StartsWith(found.write(),
                                  "0 Known issues found; the check is incomplete.\n"
                                  "5 dependencies could not be checked: "));

  // The collector, with a catalogue address where nothing listens: the report is written, and the
  // outcome is an error that names what was not checked.
  settings::Settings closed = settings::Defaults();
  // Nothing listens here, so every real lookup fails; the settings are put back before the ASSERT
  // so a failure cannot leave them replaced.
  closed.catalogue_url = "https://127.0.0.1:1";
  settings::ReplaceForTesting(closed);
  auto path = KnownIssues(Context(testing::RealParts()), vp_, work_.string());
  settings::ReplaceForTesting(std::nullopt);
  ASSERT_FALSE(path.ok());
  // The collector still writes its report, then returns an error that starts with the
  // incompleteness text and ends by naming the report file.
  EXPECT_TRUE(strings::StartsWith(path.status().message(), "5 dependencies could not be checked: "))
      << path.status().message();
  // The report file name carries the process id from vp_.
  const std::string report = (work_ / "known_issues_4711.txt").string();
  EXPECT_TRUE(strings::EndsWith(path.status().message(), "; " + report + " holds what was checked"));
  EXPECT_TRUE(
      strings::StartsWith(testing::ReadFile(report), "0 Known issues found; the check is incomplete.\n"));
}

// The -anchor.txt files beside aaa and zzz are the markers that make the collector visit those
// folders; zzz gets billing-app's project file, so it yields the same issue.
TEST_F(ConnectorVersionsTest, MarkersWithoutProjectFilesAndUnparsableProjectFiles) {
  // "aaa" has no project file (passed over); "orders-api" holds garbage, which is named and does not
  // stop the check: "zzz" after it still has its issue.
  std::ofstream(home_ / "apps/aaa-anchor.txt") << "x";
  fs::create_directories(home_ / "apps/aaa/classes");
  std::ofstream(home_ / "apps/orders-api/pom.xml", std::ios::trunc) << "not a project file";
  std::ofstream(home_ / "apps/zzz-anchor.txt") << "x";
  fs::create_directories(home_ / "apps/zzz");
  fs::copy_file(home_ / "apps/billing-app/META-INF/maven/com.example/billing-app/pom.xml",
                home_ / "apps/zzz/pom.xml");
  testing::LogCapture logs;
  knownIssues found = checkConnectorVersions(
      vp_, work_.string(),
      fakeCatalogue(
          {{"vorn-http-connector", "9.0.0"}, {"ostrand-json-module", "2.0.1"}, {"vorn-db-module", "4.4.0"}}));
  // orders-api drops out because its file cannot be parsed, leaving billing-app and zzz in marker
  // order.
  ASSERT_EQ(found.issues.size(), 2u);
  EXPECT_EQ(found.issues[0].name, "Application billing-app dependencies can be updated");
  EXPECT_EQ(found.issues[1].name, "Application zzz dependencies can be updated");
  const std::string pom = (home_ / "apps/orders-api/pom.xml").string();
  ASSERT_EQ(found.unread_projects.size(), 1u);
  EXPECT_TRUE(strings::StartsWith(found.unread_projects[0], pom + " (unable to unmarshal pom file. Reason: "))
      << found.unread_projects[0];
  // A project file that cannot be read is counted in unread_projects only, since none of its
  // dependencies were looked up, and it is logged as well.
  EXPECT_TRUE(found.unchecked_dependencies.empty());
  EXPECT_TRUE(logs.Contains("Can't parse pom " + pom + ", unable to unmarshal pom file. Reason: "));
}

TEST_F(ConnectorVersionsTest, TheCopyInTheWorkFolderIsReadFirst) {
  // With a marker and project file under the work folder, only that copy is checked: the home's
  // applications, which gave two issues for the same catalogue, add none here.
  fs::create_directories(work_ / "apps/copied-app");
  std::ofstream(work_ / "apps/copied-app-anchor.txt") << "x";
  std::ofstream(work_ / "apps/copied-app/pom.xml")
      << "<project><dependencies><dependency><groupId>com.ostrand.x</"
         "groupId><artifactId>vorn-http-connector</artifactId>"
         "<version>0.1.0</version></dependency></dependencies></project>";
  auto issues =
      checkConnectorVersions(vp_, work_.string(), fakeCatalogue({{"vorn-http-connector", "1.3.0"}})).issues;
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].name, "Application copied-app dependencies can be updated");
  // The group and the literal version come from the copied file; the fake lookup matches on the
  // artifact id alone.
  EXPECT_EQ(issues[0].affectedObjects,
            std::vector<std::string>{"com.ostrand.x vorn-http-connector 0.1.0 new version 1.3.0"});
}

TEST_F(ConnectorVersionsTest, NoApplicationsGiveAnEmptyReport) {
  // With no apps folder the check finds nothing to ask and is complete.
  fs::remove_all(home_ / "apps");
  knownIssues none = checkConnectorVersions(vp_, work_.string(), fakeCatalogue({}));
  EXPECT_TRUE(none.issues.empty());
  EXPECT_TRUE(none.complete());
  // A process with no home, pid 7: the collector still succeeds and writes an empty report named
  // after that pid.
  discovery::VornProcess no_home;
  no_home.Pid = 7;
  testing::LogCapture logs;
  auto path = KnownIssues(Context(testing::RealParts()), no_home, work_.string());
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, (work_ / "known_issues_7.txt").string());
  EXPECT_EQ(testing::ReadFile(*path), "0 Known issues found.\n");
  EXPECT_FALSE(logs.Contains("Windows")) << logs.Text();
}

// The collector against a real HTTPS catalogue on 127.0.0.1, trusted through the CA setting.
TEST_F(ConnectorVersionsTest, ReportFromTheCatalogueOverHTTPS) {
  // The server serves the sample catalogue over TLS, and its CA file is given through the ca_file
  // setting so the collector accepts its certificate.
  testing::HttpsServer server;
  testing::AddSampleCatalogue(server.server());
  ASSERT_TRUE(server.Start()) << server.error();
  settings::Settings s = settings::Defaults();
  s.catalogue_url = server.base_url();
  s.ca_file = server.ca_file();
  settings::ReplaceForTesting(s);
  auto path = KnownIssues(Context(testing::RealParts()), vp_, work_.string());
  // Reset before asserting, so a failed ASSERT leaves the defaults in place.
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
