// The update command and the start-up update check of the built program, run from a copy of it
// against a loopback update service: on a pseudo-terminal of its own where the check asks, and
// without a terminal where it must not.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "base/json.h"
#include "base/strings.h"
#include "platform/subprocess.h"
#include "testing/pty_session.h"
#include "testing/temp_dir.h"
#include "testing/update_service.h"

namespace gleaner::cli {
namespace {

namespace fs = std::filesystem;
using testing::PtySession;
using testing::Signer;

// The offered release is this small script. After an install, the target file must hold exactly
// these bytes (see ExpectReleaseAt).
constexpr const char* kRelease = "#!/bin/sh\necho gleaner 2.8.0\n";
// What the "download" command logs when it runs without a process id or a runtime home.
constexpr const char* kDownloadRan = "Please specify a PID or explicit Vorn home";
// The running copy reports 2.7.0 and every release offered by default is 2.8.0. The question
// appears only on a terminal.
constexpr const char* kQuestion = "New version 2.8.0 found (current 2.7.0). What do you want to do?";

// Each test gets a fresh folder holding bin (a copy of the built program), tmp (given as TMPDIR)
// and work (the current folder of runs). Updates therefore rewrite the copy, never the built
// program. original_ keeps the copy's bytes so later checks can compare against them.
class UpdateE2ETest : public testing::UpdateServiceTest {
 protected:
  void SetUp() override {
    UpdateServiceTest::SetUp();
    // If the base fixture failed fatally, the folders are left unmade and the test stops.
    if (HasFatalFailure()) return;
    fs::create_directories(bin());
    fs::create_directories(tmp());
    fs::create_directories(work());
    // Every run executes this copy, and an update may replace it.
    fs::copy_file(GLEANER_BINARY, program());
    original_ = testing::ReadFile(program());
  }

  fs::path bin() const { return dir_.path() / "bin"; }
  fs::path tmp() const { return dir_.path() / "tmp"; }
  fs::path work() const { return dir_.path() / "work"; }
  fs::path program() const { return bin() / "gleaner"; }

  // Offers kRelease as `version` with its statement, which `edit` may change before it is signed
  // by `signer`.
  void OfferRelease(Signer signer = Signer::kPublisher, const std::string& version = "2.8.0",
                    const std::function<void(testing::StatementFields&)>& edit = nullptr) {
    // The statement is built from `version` and kRelease's bytes, so an unedited statement matches
    // the file. `edit` changes a field before signing, which gives a valid signature over content
    // that disagrees with the release.
    testing::StatementFields statement = testing::UpdateService::StatementOf(version, kRelease);
    if (edit) edit(statement);
    // The file is always stored as gleaner-2.8.0, whatever `version` is. The release list then
    // announces `version`, so 99.0.0 can be listed while the signed statement says something else.
    std::string path = service_.AddRelease("gleaner-2.8.0", kRelease, statement, signer);
    ASSERT_FALSE(path.empty()) << service_.error();
    // The announced size is kRelease's byte count. The note text is what later appears under
    // CHANGELOG.
    service_.SetReleases(testing::UpdateService::OneRelease(
        version, path, static_cast<int64_t>(strlen(kRelease)), "Sturdier installs."));
  }

  // The service's settings plus TMPDIR set to tmp(), so any temporary files the program makes land
  // where the checks expect tmp to be empty.
  std::vector<std::string> Environment() const {
    std::vector<std::string> env = service_.Environment();
    env.push_back("TMPDIR=" + tmp().string());
    return env;
  }

  // Runs the copy without a terminal (standard input is /dev/null), in work(), with `settings`
  // ("NAME=value") added to the environment.
  platform::ProcessResult Run(const std::vector<std::string>& args,
                              const std::vector<std::string>& settings = {}) {
    // env applies its assignments in order, so a NAME=value in `settings` overrides a service
    // setting of the same name.
    std::vector<std::string> argv = {"/usr/bin/env"};
    for (const auto& e : Environment()) argv.push_back(e);
    argv.insert(argv.end(), settings.begin(), settings.end());
    argv.push_back(program().string());
    argv.insert(argv.end(), args.begin(), args.end());
    platform::RunOptions options;
    options.timeout = std::chrono::seconds(120);
    options.working_dir = work().string();
    auto r = platform::NewPosixCommandRunner()->Run(argv, options);
    // A runner failure counts as a test failure. A default ProcessResult is returned so the caller
    // can still proceed.
    EXPECT_TRUE(r.ok()) << r.status().message();
    return r.ok() ? *r : platform::ProcessResult{};
  }

  // Starts the copy on a terminal, in `cwd`, and waits for the update question.
  void StartAtTheQuestion(PtySession* session, const fs::path& cwd) {
    // download without a pid or home: after skip, the command ends with kDownloadRan and status 1.
    std::vector<std::string> argv = {program().string(), "download"};
    ASSERT_TRUE(session->Start(argv, Environment(), cwd.string()));
    ASSERT_TRUE(session->WaitFor(kQuestion)) << session->PlainOutput();
    // The selector showing update is the choice a bare Enter takes (see
    // UpdateEndsWithPleaseRetry). Waiting for it ensures later sends reach the question.
    ASSERT_TRUE(session->WaitFor("> update")) << session->PlainOutput();
  }

  // The program file is the copy as it was: unchanged, and alone in its folder.
  void ExpectProgramUnchanged() {
    // Compares bytes with the copy taken in SetUp. bin must hold only gleaner and tmp must be
    // empty, so no partial download or staged file is left.
    EXPECT_TRUE(testing::ReadFile(program()) == original_);
    EXPECT_EQ(testing::EntryNames(bin()), std::vector<std::string>{"gleaner"});
    EXPECT_EQ(testing::EntryNames(tmp()), std::vector<std::string>{});
  }

  // The file must hold kRelease with mode 0755, be the only entry in its folder, and leave tmp
  // empty.
  void ExpectReleaseAt(const fs::path& path) {
    EXPECT_EQ(testing::ReadFile(path), kRelease);
    EXPECT_EQ(static_cast<uint32_t>(fs::status(path).permissions()), 0755u);
    EXPECT_EQ(testing::EntryNames(path.parent_path()), std::vector<std::string>{path.filename().string()});
    EXPECT_EQ(testing::EntryNames(tmp()), std::vector<std::string>{});
  }

  // Bound once to the base fixture's service; the helpers use it to offer releases and count
  // requests.
  testing::UpdateService& service_ = service();
  testing::TempDir dir_;
  std::string original_;
};

TEST_F(UpdateE2ETest, UpdateReplacesTheProgramWithASignedRelease) {
  OfferRelease();
  auto r = Run({"update"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(strings::Contains(r.err, "Current version 2.7.0.")) << r.err;
  EXPECT_TRUE(strings::Contains(r.err, "New version 2.8.0 found. Updating...")) << r.err;
  EXPECT_TRUE(strings::Contains(r.err, "Application updated to version 2.8.0")) << r.err;
  ExpectReleaseAt(program());
}

// A refused update ends with status 1 and says why, without -d.
TEST_F(UpdateE2ETest, UpdateRefusesABadlySignedRelease) {
  // Each signer yields a signature that must be refused. Every OfferRelease replaces the listed
  // release on the same service, and the program must be unchanged after each attempt.
  for (Signer signer : {Signer::kOtherOrganisation, Signer::kNoCodeSigning, Signer::kUntrustedCA}) {
    OfferRelease(signer);
    auto r = Run({"update"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(strings::Contains(
        r.err, "Update not possible. Please download the new version directly from the portal."))
        << r.err;
    EXPECT_TRUE(strings::Contains(r.err, "the signature of the release statement ")) << r.err;
    EXPECT_FALSE(strings::Contains(r.err, "Application updated")) << r.err;
    ExpectProgramUnchanged();
  }
  // With the release list answering status 500, the update must still end with status 1.
  service_.SetReleases("[]", 500);
  auto unreachable = Run({"update"});
  EXPECT_EQ(unreachable.exit_code, 1) << unreachable.err;
  EXPECT_TRUE(strings::Contains(unreachable.err, "400 response while self-update")) << unreachable.err;
}

// What the signed statement says binds: an older build offered as 99.0.0, a build for another
// architecture and a file that is not the one stated are all refused.
TEST_F(UpdateE2ETest, UpdateInstallsOnlyWhatTheSignedStatementAllows) {
  struct Case {
    const char* what;
    std::function<void(testing::StatementFields&)> edit;
    std::string reason;
  };
  // Each case announces 99.0.0, so the list always looks newer; only the signed statement, changed
  // by the edit, says otherwise.
  const Case kCases[] = {
      {"downgrade", [](testing::StatementFields& f) { f.version = "2.6.0"; },
       "release 99.0.0 is refused: the statement is for version 2.6.0, which is not newer than the running "
       "2.7.0"},
      {"architecture", [](testing::StatementFields& f) { f.arch = "arm64"; },
       "release 99.0.0 is refused: the statement is for linux/arm64, this build is linux/amd64"},
      {"digest", [](testing::StatementFields& f) { f.sha256 = std::string(64, '0'); },
       "the downloaded file does not match its statement"},
  };
  for (const Case& c : kCases) {
    OfferRelease(Signer::kPublisher, "99.0.0", c.edit);
    auto r = Run({"update"});
    EXPECT_EQ(r.exit_code, 1) << c.what << ": " << r.err;
    EXPECT_TRUE(strings::Contains(r.err, c.reason)) << c.what << ": " << r.err;
    ExpectProgramUnchanged();
  }
}

// The program's file replaced while the update runs: nothing is installed, neither over the new
// file nor as "gleaner (deleted)".
TEST_F(UpdateE2ETest, UpdateRefusesWhenTheProgramIsReplacedMeanwhile) {
  OfferRelease();
  const std::string replacement = "#!/bin/sh\necho put here by a package manager\n";
  // The hook runs when the service is asked for the release file, which is during the download.
  // Renaming a new file over program() swaps the folder entry, so the path no longer names the
  // file that is running.
  service_.OnFileRequest([&](const std::string& name) {
    if (name != "gleaner-2.8.0") return;
    dir_.Write("bin/.replacement", replacement);
    fs::rename(bin() / ".replacement", program());
  });
  auto r = Run({"update"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(strings::Contains(r.err, "the program's file " + program().string() +
                                           " is no longer the running program: it was replaced or removed"))
      << r.err;
  // The replacement must be untouched, and no staged release may remain beside it in bin.
  EXPECT_EQ(testing::ReadFile(program()), replacement);
  EXPECT_EQ(testing::EntryNames(bin()), std::vector<std::string>{"gleaner"});
  EXPECT_EQ(testing::EntryNames(tmp()), std::vector<std::string>{});
}

// A download past GLEANER_DOWNLOAD_TIMEOUT, and one stopped by Ctrl-C, leave nothing behind.
TEST_F(UpdateE2ETest, AStalledDownloadEndsAtItsBoundOrAtCtrlC) {
  OfferRelease();
  service_.StallFile("gleaner-2.8.0");
  // GLEANER_DOWNLOAD_TIMEOUT=1 bounds the stalled download to one second.
  auto bounded = Run({"update"}, {"GLEANER_DOWNLOAD_TIMEOUT=1"});
  EXPECT_EQ(bounded.exit_code, 1) << bounded.err;
  EXPECT_TRUE(strings::Contains(bounded.err, "the download did not end within 1 s (GLEANER_DOWNLOAD_TIMEOUT"))
      << bounded.err;
  ExpectProgramUnchanged();

  service_.ReleaseStalls();  // ends the first transfer's stall on the service's side
  service_.StallFile("gleaner-2.8.0");
  PtySession session;
  ASSERT_TRUE(session.Start({program().string(), "update"}, Environment(), work().string()));
  // Ctrl-C is sent only after the service reports that the transfer is stalled, so the interrupt
  // arrives during the download.
  ASSERT_TRUE(service_.WaitForStall()) << session.PlainOutput();
  session.Send("\x03");
  // 130 is 128 plus SIGINT's number 2, the usual status for a run ended by Ctrl-C.
  EXPECT_EQ(session.WaitExit(), 130) << session.PlainOutput();
  EXPECT_TRUE(strings::Contains(session.PlainOutput(), "the download was interrupted"))
      << session.PlainOutput();
  ExpectProgramUnchanged();
}

// Without a terminal the check asks nothing, but it still sends exactly one record to the service.
// The record's keys must appear in this order, hence the ordered parse.
TEST_F(UpdateE2ETest, WithoutATerminalTheCommandRunsAfterTellingTheService) {
  OfferRelease();
  size_t before = service_.Codes().size();
  auto r = Run({"-d", "pids"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(strings::Contains(r.out + r.err, "What do you want to do?")) << r.out << r.err;
  EXPECT_FALSE(strings::Contains(r.err, "Please retry.")) << r.err;
  ExpectProgramUnchanged();

  auto codes = service_.Codes();
  ASSERT_EQ(codes.size(), before + 1);
  auto code = json::ordered::parse(codes.back());
  std::vector<std::string> keys;
  for (const auto& item : code.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"product", "client", "vorn_version", "java_version", "os", "arch",
                                            "total_mem", "total_cpus", "total_apps", "total_runtimes",
                                            "os_info", "command", "tool_version"}));
  EXPECT_EQ(code["product"], "gleaner");
  EXPECT_EQ(code["os"], "linux");
  EXPECT_EQ(code["arch"], "amd64");
  // The -d switch appears in the record's command as debug=true.
  EXPECT_EQ(code["command"], "pids debug=true");
  EXPECT_EQ(code["tool_version"], "2.7.0");
  EXPECT_TRUE(strings::StartsWith(code["os_info"].get<std::string>(), "linux ")) << code["os_info"];
}

TEST_F(UpdateE2ETest, TheScriptSwitchSendsNoRequest) {
  OfferRelease();
  // --script must send no request at all. download then fails for lacking a pid or home.
  int before = service_.Requests();
  auto r = Run({"--script", "download"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(strings::Contains(r.err, kDownloadRan)) << r.err;
  EXPECT_EQ(service_.Requests(), before);
}

TEST_F(UpdateE2ETest, SkipRunsTheCommand) {
  OfferRelease();
  PtySession session;
  StartAtTheQuestion(&session, work());
  // The choice is typed, its echo awaited, and then Enter is sent on its own.
  session.Send("skip");
  ASSERT_TRUE(session.WaitFor("> skip")) << session.PlainOutput();
  session.Send("\r");
  ASSERT_TRUE(session.WaitFor(kDownloadRan)) << session.PlainOutput();
  EXPECT_EQ(session.WaitExit(), 1);
  ExpectProgramUnchanged();
}

TEST_F(UpdateE2ETest, UpdateEndsWithPleaseRetry) {
  OfferRelease();
  PtySession session;
  StartAtTheQuestion(&session, work());
  // Enter alone takes the shown choice, update. The program prints the release note and asks for a
  // rerun instead of going on to download.
  session.Send("\r");
  ASSERT_TRUE(session.WaitFor("Application updated to version 2.8.0")) << session.PlainOutput();
  ASSERT_TRUE(session.WaitFor("CHANGELOG")) << session.PlainOutput();
  ASSERT_TRUE(session.WaitFor("Sturdier installs.")) << session.PlainOutput();
  ASSERT_TRUE(session.WaitFor("Please retry.")) << session.PlainOutput();
  EXPECT_EQ(session.WaitExit(), 0);
  EXPECT_FALSE(strings::Contains(session.PlainOutput(), kDownloadRan));
  ExpectReleaseAt(program());
}

TEST_F(UpdateE2ETest, DownloadPutsTheReleaseInTheCurrentFolder) {
  OfferRelease();
  PtySession session;
  StartAtTheQuestion(&session, work());
  session.Send("download");
  ASSERT_TRUE(session.WaitFor("> download")) << session.PlainOutput();
  session.Send("\r");
  ASSERT_TRUE(
      session.WaitFor("New version downloaded to ./gleaner. Replace the old binary with this new file."))
      << session.PlainOutput();
  ASSERT_TRUE(session.WaitFor("Please retry.")) << session.PlainOutput();
  EXPECT_EQ(session.WaitExit(), 0);
  ExpectReleaseAt(work() / "gleaner");
  // Downloading into another folder leaves the program file itself as it was.
  EXPECT_TRUE(testing::ReadFile(program()) == original_);

  // From the program's own folder the download replaces the program, as an update does.
  PtySession here;
  // With bin() as the current folder, ./gleaner is program() itself.
  StartAtTheQuestion(&here, bin());
  here.Send("download\r");
  ASSERT_TRUE(here.WaitFor("New version downloaded to ./gleaner.")) << here.PlainOutput();
  EXPECT_EQ(here.WaitExit(), 0);
  ExpectReleaseAt(program());
}

TEST_F(UpdateE2ETest, AFailedDownloadEndsTheProgram) {
  // This signer's statement fails verification. The failed download ends with status 1 and leaves
  // work empty.
  OfferRelease(Signer::kOtherOrganisation);
  PtySession session;
  StartAtTheQuestion(&session, work());
  session.Send("download\r");
  ASSERT_TRUE(session.WaitFor("Couldn't download version, the signature of the release statement " +
                              service_.base_url() + "/files/gleaner-2.8.0.statement cannot be verified"))
      << session.PlainOutput();
  ASSERT_TRUE(session.WaitFor(". Try manually.")) << session.PlainOutput();
  EXPECT_EQ(session.WaitExit(), 1);
  EXPECT_EQ(testing::EntryNames(work()), std::vector<std::string>{});
  ExpectProgramUnchanged();
}

}  // namespace
}  // namespace gleaner::cli
