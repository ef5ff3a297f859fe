// The start-up check and the update command in this process, with a loopback update service, a
// scripted answer to the question and a program file in a test folder.
#include "selfupdate/self_update.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "base/json.h"
#include "base/strings.h"
#include "selfupdate/test_files.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testing/update_service.h"

namespace gleaner::selfupdate {
namespace {

namespace fs = std::filesystem;

// The installed program and the release's content. Tests read the program file back to tell
// whether it was replaced.
constexpr const char* kOldProgram = "#!/bin/sh\necho gleaner 2.7.0\n";
constexpr const char* kNewProgram = "#!/bin/sh\necho gleaner 2.8.0\n";

// Sets only the fields that AddRuntimeFacts folds into the Code.
discovery::VornProcess runtime(const char* vorn, const char* java, int64_t apps, int64_t cpus) {
  discovery::VornProcess vp;
  vp.VornVersion = vorn;
  vp.JavaVersion = java;
  vp.AppsCount = apps;
  vp.CPUsCount = cpus;
  return vp;
}

// Each test gets the base class's loopback service, a program file at bin/gleaner with the old
// content, and a tmp folder, which must stay empty after a failed download. Env ties these into
// the Environment that the checked code uses.
class SelfUpdateTest : public testing::UpdateServiceTest {
 protected:
  void SetUp() override {
    UpdateServiceTest::SetUp();
    // Stops setup when the base setup failed fatally, so no files are written for a test that
    // cannot run.
    if (HasFatalFailure()) return;
    dir_.Write("bin/gleaner", kOldProgram);
    fs::create_directories(dir_.path() / "tmp");
    // TestFiles is given the bin/gleaner path and the tmp folder, so an update replaces that file.
    files_ = std::make_unique<TestFiles>(program().string(), (dir_.path() / "tmp").string());
    // Host facts come from the real /proc, so tests check only that the client is non-empty, not
    // exact host values.
    system_ = platform::NewLinuxSystem("/proc");
  }

  fs::path program() const { return dir_.path() / "bin" / "gleaner"; }

  // Serves release 2.8.0 signed by `signer`.
  void OfferRelease(testing::Signer signer = testing::Signer::kPublisher, const std::string& changelog = "") {
    // The statement is built from the version and the content, so a case varies only the signer.
    // The listed size is the new program's length, 29 bytes.
    std::string path = service_.AddRelease("gleaner-2.8.0", kNewProgram,
                                           testing::UpdateService::StatementOf("2.8.0", kNewProgram), signer);
    // Sets the release list to this one entry, with the served path and the program's length.
    service_.SetReleases(testing::UpdateService::OneRelease(
        "2.8.0", path, static_cast<int64_t>(strlen(kNewProgram)), changelog));
  }

  // The environment with `answer` given to the question (an error when it starts with "!").
  Environment Env(const std::string& answer) {
    // Points at the loopback service, its TLS CA and the signing CA, and names the test publisher,
    // so a release signed by another organisation fails verification.
    UpdaterConfig config;
    config.base_url = service_.base_url();
    config.ca_file = service_.ca_file();
    config.publisher = testing::kTestPublisher;
    config.signing_ca_file = service_.signing_ca_file();
    // The os-release path is empty, detect returns whatever runtimes_ holds when it is called, and
    // ask records each question before answering.
    return Environment{
        .config = config,
        .system = *system_,
        .files = *files_,
        .os_release_path = "",
        .detect = [this] { return runtimes_; },
        .ask = [this, answer](const prompt::SelectQuestion& q) -> Result<std::string> {
          questions_.push_back(q);
          // A leading ! gives an error whose message is the rest of the text, used for the
          // interrupt and no-terminal cases.
          if (strings::StartsWith(answer, "!")) return Status::Error(answer.substr(1));
          return answer;
        },
    };
  }

  // Runs the start-up check as gleaner 2.7.0 with no client override. The default command is pids
  // without flags.
  CheckResult Check(const std::string& answer, const InvokedCommand& command = {"pids", {}}) {
    return selfUpdate(Env(answer), "2.7.0", "gleaner", "", command);
  }

  // Bound to the base class's service at construction, so tests set up releases and read reports
  // through this name.
  testing::UpdateService& service_ = service();
  testing::TempDir dir_;
  std::unique_ptr<TestFiles> files_;
  std::unique_ptr<platform::System> system_;
  std::vector<discovery::VornProcess> runtimes_;
  std::vector<prompt::SelectQuestion> questions_;
};

// CommandText writes the command name, then each flag as name=value, separated by spaces, in the
// order given.
TEST(CommandTextTest, NameThenFlagsAsGiven) {
  EXPECT_EQ(CommandText({"pids", {}}), "pids");
  EXPECT_EQ(CommandText({"pids", {{"debug", "true"}}}), "pids debug=true");
  EXPECT_EQ(
      CommandText({"download", {{"debug", "true"}, {"options", "[heapdump,threaddump]"}, {"pid", "9999"}}}),
      "download debug=true options=[heapdump,threaddump] pid=9999");
}

// With no runtimes, AddRuntimeFacts leaves the Code unchanged. With two, it counts them, sums
// their apps to 3 + 5 = 8, and takes the versions and the CPU count from the last one. That gives
// 4 in place of the preset 16, even though the first runtime reported 8.
TEST(RuntimeFactsTest, LastRuntimeAndSums) {
  Code code;
  code.TotalCpus = 16;
  AddRuntimeFacts(code, {});
  EXPECT_EQ(code.TotalCpus, 16);
  EXPECT_EQ(code.TotalRuntimes, 0);
  EXPECT_EQ(code.VornVersion, "");

  AddRuntimeFacts(code, {runtime("4.4.0", "1.8.0_292", 3, 8), runtime("4.6.2", "17.0.15", 5, 4)});
  EXPECT_EQ(code.TotalRuntimes, 2);
  EXPECT_EQ(code.TotalApps, 8);
  EXPECT_EQ(code.VornVersion, "4.6.2");
  EXPECT_EQ(code.JavaVersion, "17.0.15");
  EXPECT_EQ(code.TotalCpus, 4);
}

// A 404 on the release query is handled like an empty list: no update, no error, and the running
// version is logged at INFO.
TEST_F(SelfUpdateTest, NoNewerReleaseOrNoServiceLetsTheCommandRun) {
  for (int status : {200, 404}) {
    service_.SetReleases("[]", status);
    testing::LogCapture logs;
    CheckResult r = Check("update");
    EXPECT_FALSE(r.updated);
    EXPECT_TRUE(r.error.ok());
    EXPECT_TRUE(r.download_error.ok());
    EXPECT_TRUE(logs.Contains("INFO")) << logs.Text();
    EXPECT_TRUE(logs.Contains("] Version 2.7.0 ")) << logs.Text();
  }
  // No release was offered, so neither round asked a question.
  EXPECT_TRUE(questions_.empty());
  EXPECT_EQ(testing::ReadFile(program()), kOldProgram);
}

TEST_F(SelfUpdateTest, TellsTheServiceAboutTheCommandAndTheRuntimes) {
  runtimes_ = {runtime("4.4.0", "1.8.0_292", 3, 8), runtime("4.6.2", "17.0.15", 5, 4)};
  // The service keeps every code it received. Counting from before isolates the one report sent by
  // this check.
  size_t before = service_.Codes().size();
  // No release is offered, so the skip answer is never used. The command name with its flags
  // becomes the code's command text.
  Check("skip", {"download", {{"debug", "true"}, {"pid", "9999"}}});
  auto codes = service_.Codes();
  ASSERT_EQ(codes.size(), before + 1);
  auto code = json::ordered::parse(codes.back());
  EXPECT_EQ(code["product"], "gleaner");
  EXPECT_EQ(code["command"], "download debug=true pid=9999");
  EXPECT_EQ(code["tool_version"], "2.7.0");
  EXPECT_EQ(code["total_runtimes"], 2);
  EXPECT_EQ(code["total_apps"], 8);
  EXPECT_EQ(code["vorn_version"], "4.6.2");
  EXPECT_EQ(code["java_version"], "17.0.15");
  // total_cpus comes from the last runtime, replacing the host's own count.
  EXPECT_EQ(code["total_cpus"], 4);
  EXPECT_EQ(code["os"], "linux");
  EXPECT_FALSE(code["client"].get<std::string>().empty());  // the host name
}

// Only update replaces the program. Skip and both errors leave it in place and report no error, so
// a failed question does not stop the command.
TEST_F(SelfUpdateTest, TheAnswerDecides) {
  OfferRelease();
  struct Case {
    const char* answer;
    bool updated;
    const char* program;
  };
  const Case kCases[] = {
      {"skip", false, kOldProgram},
      {"!interrupt", false, kOldProgram},
      {"!standard input is not a terminal", false, kOldProgram},
      {"update", true, kNewProgram},
  };
  for (const auto& c : kCases) {
    // Cleared on each case, so each run must ask exactly one question.
    questions_.clear();
    CheckResult r = Check(c.answer);
    EXPECT_EQ(r.updated, c.updated) << c.answer;
    EXPECT_TRUE(r.error.ok()) << c.answer << ": " << r.error.message();
    EXPECT_EQ(testing::ReadFile(program()), c.program) << c.answer;
    ASSERT_EQ(questions_.size(), 1u);
    // The question names the offered and the running versions and gives three options in this
    // fixed order.
    EXPECT_EQ(questions_[0].message, "New version 2.8.0 found (current 2.7.0). What do you want to do?");
    EXPECT_EQ(questions_[0].options, (std::vector<std::string>{"update", "download", "skip"}));
    EXPECT_FALSE(questions_[0].validators.empty());
  }
}

TEST_F(SelfUpdateTest, AnUpdateLogsItsStepsAndTheChangelog) {
  // The changelog holds terminal control bytes, one of them a two-byte C1 character, and a line
  // break between two entries.
  OfferRelease(testing::Signer::kPublisher,
               "Faster.\x1b[2J\xc2\x9b"
               "2J\nFixes.");
  testing::LogCapture logs;
  CheckResult r = Check("update");
  EXPECT_TRUE(r.updated);
  EXPECT_TRUE(logs.Contains("Updating to version 2.8.0...")) << logs.Text();
  EXPECT_TRUE(logs.Contains("Application updated to version 2.8.0")) << logs.Text();
  // The changelog is shown with its lines, its terminal controls (C1 included) visible and inert.
  EXPECT_TRUE(logs.Contains("CHANGELOG\n           Faster.\\x1b[2J\\xc2\\x9b2J\n           Fixes."))
      << logs.Text();
  // Each control byte is logged as \x and two hex digits, with each changelog line indented under
  // the CHANGELOG heading, so the raw bytes must appear nowhere in the log.
  EXPECT_FALSE(logs.Contains("\x1b[2J")) << logs.Text();
  EXPECT_FALSE(logs.Contains("\xc2\x9b")) << logs.Text();
}

TEST_F(SelfUpdateTest, FailuresComeBackToTheCaller) {
  // A release from another signer fails verification on both paths: update returns it as error and
  // download as download_error, while the program file stays unchanged.
  OfferRelease(testing::Signer::kOtherOrganisation);
  CheckResult update = Check("update");
  EXPECT_FALSE(update.updated);
  EXPECT_TRUE(strings::Contains(update.error.message(), "cannot be verified")) << update.error.message();
  EXPECT_TRUE(update.download_error.ok());

  CheckResult download = Check("download");
  EXPECT_FALSE(download.updated);
  EXPECT_TRUE(download.error.ok());
  EXPECT_TRUE(strings::Contains(download.download_error.message(), "cannot be verified"))
      << download.download_error.message();
  EXPECT_EQ(testing::ReadFile(program()), kOldProgram);
  // A download that fails verification leaves no file behind in the tmp folder.
  EXPECT_TRUE(fs::is_empty(dir_.path() / "tmp"));
}

// doUpdate is the update command itself. It asks nothing, installs a newer release when one is
// listed, and returns an error, with a hint to download from the portal, when the query fails or
// the release cannot be verified.
TEST_F(SelfUpdateTest, TheUpdateCommand) {
  struct Case {
    const char* what;
    int status;  // of the release query
    bool offer;  // a newer release is listed
    testing::Signer signer;
    std::vector<std::string> logged;
    const char* program;
    bool ok = true;  // what the command returns
  };
  const Case kCases[] = {
      {"up to date",
       200,
       false,
       testing::Signer::kPublisher,
       {"INFO", "Current version 2.7.0.", "Current version is up-to-date."},
       kOldProgram},
      {"service failure",
       500,
       false,
       testing::Signer::kPublisher,
       {"ERRO", "Update not possible. Please download the new version directly from the portal."},
       kOldProgram,
       false},
      {"bad signature",
       200,
       true,
       testing::Signer::kNoCodeSigning,
       {"New version 2.8.0 found. Updating...", "Update not possible. Please download"},
       kOldProgram,
       false},
      {"installed",
       200,
       true,
       testing::Signer::kPublisher,
       {"New version 2.8.0 found. Updating...", "Application updated to version 2.8.0"},
       kNewProgram},
  };
  // Each case sets the release list anew: offered cases serve 2.8.0 with the given signer, the
  // others an empty list with the given status.
  for (const auto& c : kCases) {
    if (c.offer) {
      OfferRelease(c.signer);
    } else {
      // A 500 makes the command fail and log at ERRO level, rather than report the version as
      // current.
      service_.SetReleases("[]", c.status);
    }
    testing::LogCapture logs;
    // The answer text is never used, as the empty questions_ check confirms.
    Status updated = doUpdate(Env("unused"), "2.7.0").status();
    EXPECT_EQ(updated.ok(), c.ok) << c.what << ": " << updated.message();
    for (const auto& line : c.logged) EXPECT_TRUE(logs.Contains(line)) << c.what << ": " << logs.Text();
    EXPECT_EQ(testing::ReadFile(program()), c.program) << c.what;
    EXPECT_TRUE(questions_.empty()) << c.what;
  }
  // The command tells the service neither a command nor its own version.
  auto code = json::ordered::parse(service_.Codes().back());
  // The last code came from the final doUpdate case. It carries the product, but its command and
  // tool_version are empty.
  EXPECT_EQ(code["command"], "");
  EXPECT_EQ(code["tool_version"], "");
  EXPECT_EQ(code["product"], "gleaner");
}

// The program file is replaced by a rename, so it is no longer the file the process started from.
// doUpdate refuses with a message saying so, and the start-up check neither asks nor reports an
// error.
TEST_F(SelfUpdateTest, AProgramFileReplacedBeforeTheStartIsNeverUpdated) {
  OfferRelease();
  dir_.Write("bin/.other", "#!/bin/sh\necho someone else's\n");
  fs::rename(dir_.path() / "bin" / ".other", program());
  Status updated = doUpdate(Env("unused"), "2.7.0").status();
  EXPECT_TRUE(strings::Contains(updated.message(), "is no longer the running program")) << updated.message();
  CheckResult checked = Check("update");
  EXPECT_FALSE(checked.updated);
  EXPECT_TRUE(checked.error.ok()) << checked.error.message();
  // The replaced program is detected before any question would be asked.
  EXPECT_TRUE(questions_.empty());
  EXPECT_EQ(testing::ReadFile(program()), "#!/bin/sh\necho someone else's\n");
}

}  // namespace
}  // namespace gleaner::selfupdate
