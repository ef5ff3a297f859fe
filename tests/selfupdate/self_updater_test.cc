// The update client against a loopback update service: the release query, the download with its
// bounds, the signature check and the installation over a program file.
#include "selfupdate/self_updater.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "base/sha256.h"
#include "base/strings.h"
#include "selfupdate/test_files.h"
#include "testing/temp_dir.h"
#include "testing/update_service.h"

namespace gleaner::selfupdate {
namespace {

namespace fs = std::filesystem;
using testing::Signer;
using testing::StatementFields;

// The two program texts differ only in the version they print, so comparing the program file's
// bytes shows which one is installed. kOldProgram is what SetUp installs and what
// ExpectNothingInstalledOrLeft requires.
constexpr const char* kOldProgram = "#!/bin/sh\necho gleaner 2.7.0\n";
constexpr const char* kNewProgram = "#!/bin/sh\necho gleaner 2.8.0\n";

// Permission bits of the file the path leads to (fs::status follows links), cast so tests can
// compare them with octal literals such as 0755u.
uint32_t modeOf(const fs::path& path) { return static_cast<uint32_t>(fs::status(path).permissions()); }

// Each test gets a fresh temporary tree with bin/gleaner as the running program and tmp/ as the
// temporary folder. The updater config points at the loopback service with its TLS CA, the test
// publisher and the signing CA.
class SelfUpdaterTest : public testing::UpdateServiceTest {
 protected:
  void SetUp() override {
    UpdateServiceTest::SetUp();
    // If the base fixture could not start the service, stop before filling in a config that would
    // point at it.
    if (HasFatalFailure()) return;
    fs::create_directories(bin());
    fs::create_directories(tmp());
    // The program must exist before TestFiles is built over its path; tests that reinstall it
    // rebuild files_ the same way afterwards.
    InstallProgram(kOldProgram);
    files_ = std::make_unique<TestFiles>(program().string(), tmp().string());
    config_.base_url = service_.base_url();
    config_.ca_file = service_.ca_file();
    config_.publisher = testing::kTestPublisher;
    config_.signing_ca_file = service_.signing_ca_file();
  }

  fs::path bin() const { return dir_.path() / "bin"; }
  fs::path tmp() const { return dir_.path() / "tmp"; }
  fs::path program() const { return bin() / "gleaner"; }

  void InstallProgram(const std::string& content) {
    dir_.Write("bin/gleaner", content);
    // Mode 0755, so install tests can check that the replacement ends up with the same executable
    // mode.
    fs::permissions(program(), fs::perms(0755));
  }

  // The release 2.8.0 of `content` as the service lists it, served with its statement (which
  // `edit` may change before it is signed) signed by `signer`.
  Release ServedRelease(const std::string& content, Signer signer = Signer::kPublisher,
                        const std::function<void(StatementFields&)>& edit = nullptr) {
    // The statement starts from the service's own fields for 2.8.0 and `content`. `edit` runs
    // before AddRelease signs it, so an edited field is still validly signed.
    StatementFields statement = testing::UpdateService::StatementOf("2.8.0", content);
    if (edit) edit(statement);
    Release r;
    r.Version = "2.8.0";
    r.OS = "linux";
    r.Arch = "amd64";
    r.Name = "gleaner";
    // AddRelease serves the file with its statement and signature and returns its path, which is
    // empty on failure (reported on the next line).
    r.Path = service_.AddRelease("gleaner-2.8.0", content, statement, signer);
    EXPECT_FALSE(r.Path.empty()) << service_.error();
    // Size and URL are set as the release list would give them. Later error messages show the
    // statement is fetched from URL + ".statement".
    r.Size = static_cast<int64_t>(content.size());
    r.URL = service_.base_url() + r.Path;
    return r;
  }

  // The program 2.7.0 for linux/amd64 at program().
  Installation Running() const { return {"gleaner", "2.7.0", "linux", "amd64", program().string()}; }

  // Built fresh at each use, so a change a test makes to config_ (base_url, publisher,
  // download_timeout) applies from the next Updater() call.
  SelfUpdater Updater() { return SelfUpdater(config_, *files_); }

  // The program is as it was, alone in its folder, and nothing is left in the temporary folder.
  void ExpectNothingInstalledOrLeft(const std::string& what) {
    // Old bytes, a single entry in bin (no staged or versioned copy) and an empty tmp: a failed
    // apply leaves neither a partial nor a verified download.
    EXPECT_EQ(testing::ReadFile(program()), kOldProgram) << what;
    EXPECT_EQ(testing::EntryNames(bin()), std::vector<std::string>{"gleaner"}) << what;
    EXPECT_EQ(testing::EntryNames(tmp()), std::vector<std::string>{}) << what;
  }

  // Bound to the base fixture's service. Members initialise in declaration order, so this comes
  // before dir_.
  testing::UpdateService& service_ = service();
  testing::TempDir dir_;
  // Held by pointer so a test can replace it after changing the program file.
  std::unique_ptr<TestFiles> files_;
  UpdaterConfig config_;
};

// The record sent with each query; its Client "host-1" appears in the message refusing a
// product-less code.
Code sampleCode() {
  Code c;
  c.Product = "gleaner";
  c.Client = "host-1";
  c.OS = "linux";
  c.Arch = "amd64";
  c.OSInfo = "linux debian 6.1.0-18-amd64 12";
  c.Command = "pids debug=true";
  c.ToolVersion = "2.7.0";
  return c;
}

TEST_F(SelfUpdaterTest, AsksWithTheCodeAndGivesTheReleaseWithItsAddress) {
  // A one-entry list with a path, a size of 42 and a changelog; the updater gives back the URL as
  // base_url plus that path.
  service_.SetReleases(testing::UpdateService::OneRelease("2.8.0", "/files/gleaner-2.8.0", 42, "Faster."));
  auto found = Updater().GetUpdate("2.7.0", sampleCode());
  ASSERT_TRUE(found.ok()) << found.status().message();
  ASSERT_TRUE(found->has_value());
  const Release& r = **found;
  EXPECT_EQ(r.Version, "2.8.0");
  EXPECT_EQ(r.Size, 42);
  EXPECT_EQ(r.Changelog, "Faster.");
  EXPECT_EQ(r.URL, service_.base_url() + "/files/gleaner-2.8.0");

  // The service received the record as compact JSON (its key order is the Code's own).
  EXPECT_EQ(service_.Codes().back(), sampleCode().JSON());

  // An empty list is a successful answer with no release, not an error.
  service_.SetReleases("[]");
  auto none = Updater().GetUpdate("2.7.0", sampleCode());
  ASSERT_TRUE(none.ok()) << none.status().message();
  EXPECT_FALSE(none->has_value());
}

TEST_F(SelfUpdaterTest, QueryFailures) {
  struct Case {
    std::string answer;
    int status;
    std::string want_prefix;
    const char* want_cause;
  };
  // The oversized body is 2 << 20 = 2097152 spaces inside brackets, twice the 1048576-byte bound
  // in the expected message. The last three cases are paths refused before any download.
  const Case kCases[] = {
      {"[]", 404, "400 response while self-update", ""},
      {"[]", 500, "400 response while self-update", ""},
      {"<html>down</html>", 200, "unmarshaling, ", "parse error"},
      {R"({"version":"2.8.0"})", 200, "unmarshaling, ", "not a list"},
      {R"([{"version":"2.8.0","size":"big"}])", 200, "unmarshaling, ", "\"size\""},
      {"[" + std::string(2 << 20, ' ') + "]", 200, "unmarshaling, ", "longer than 1048576 bytes"},
      {testing::UpdateService::OneRelease("2.8.0", "//evil.invalid/gleaner", 1), 200,
       "release 2.8.0 has an unsafe path \"//evil.invalid/gleaner\"", ""},
      {testing::UpdateService::OneRelease("2.8.0", "/files/../../admin", 1), 200,
       "release 2.8.0 has an unsafe path", ""},
      {testing::UpdateService::OneRelease("2.8.0", "@evil.invalid/x", 1), 200,
       "release 2.8.0 has an unsafe path", ""},
  };
  // The service's answer is reset for each case. A want_cause of "" is contained in every message,
  // so those cases check only the prefix.
  for (const auto& c : kCases) {
    service_.SetReleases(c.answer, c.status);
    auto found = Updater().GetUpdate("2.7.0", sampleCode());
    ASSERT_FALSE(found.ok()) << c.want_prefix;
    EXPECT_TRUE(strings::StartsWith(found.status().message(), c.want_prefix)) << found.status().message();
    EXPECT_TRUE(strings::Contains(found.status().message(), c.want_cause)) << found.status().message();
  }

  // An empty product name is refused by the updater itself; the message quotes the code starting
  // with its client.
  Code nameless = sampleCode();
  nameless.Product = "";
  auto refused = Updater().GetUpdate("2.7.0", nameless);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(
      strings::StartsWith(refused.status().message(), "code must have a product name, code { host-1 "))
      << refused.status().message();

  config_.base_url = "https://127.0.0.1:1/svc";  // nothing listens there
  // A connection failure is reported with the full request URL the updater built.
  auto unreachable = Updater().GetUpdate("2.7.0", sampleCode());
  ASSERT_FALSE(unreachable.ok());
  EXPECT_TRUE(strings::StartsWith(unreachable.status().message(),
                                  "can't do request https://127.0.0.1:1/svc//assets/latest, "))
      << unreachable.status().message();
}

TEST_F(SelfUpdaterTest, InstallsOverACopyOfTheProgram) {
  // The built program itself, replaced by a release that differs from it.
  fs::copy_file(GLEANER_BINARY, program(), fs::copy_options::overwrite_existing);
  // Rebuilt over the copied program, as SetUp builds it after installing.
  files_ = std::make_unique<TestFiles>(program().string(), tmp().string());
  // Appending bytes makes the release differ from the running program, so reading the program back
  // shows it was replaced.
  std::string release_content = testing::ReadFile(GLEANER_BINARY) + "release 2.8.0";
  Release release = ServedRelease(release_content);

  // Success means the content is replaced, mode 0755 is kept, no staged file is left in bin and
  // tmp is empty.
  Status applied = Updater().ApplyRelease(release, Running());
  ASSERT_TRUE(applied.ok()) << applied.message();
  EXPECT_TRUE(testing::ReadFile(program()) == release_content);
  EXPECT_EQ(modeOf(program()), 0755u);
  EXPECT_EQ(testing::EntryNames(bin()), std::vector<std::string>{"gleaner"});
  EXPECT_EQ(testing::EntryNames(tmp()), std::vector<std::string>{});
}

TEST_F(SelfUpdaterTest, NothingIsInstalledOrKeptWithoutAValidlySignedStatement) {
  struct Case {
    const char* what;
    Signer signer;
    std::string served_statement;  // served instead of the signed one, when not empty
    std::string raw_signature;     // served instead of the signature, when not empty
    const char* cause;
  };
  // The statement for 99.0.0 is served in place of the signed 2.8.0 one, so the signature over the
  // original no longer verifies.
  StatementFields raised = testing::UpdateService::StatementOf("99.0.0", kNewProgram);
  // One case per failure: edited text, a signer other than the publisher, a certificate not for
  // code signing, a chain not to the signing CA, and a signature that is not CMS.
  const Case kCases[] = {
      {"statement edited after signing", Signer::kPublisher, testing::UpdateService::StatementText(raised),
       "", "the signature does not verify"},
      {"another organisation's", Signer::kOtherOrganisation, "", "",
       "the signer \"Someone Else\" is not the publisher \"Gleaner Test Publisher\""},
      {"no code signing", Signer::kNoCodeSigning, "", "", "not for code signing"},
      {"untrusted CA", Signer::kUntrustedCA, "", "", "the signature does not verify"},
      {"not CMS", Signer::kPublisher, "", "garbage", "not a CMS structure"},
  };
  for (const auto& c : kCases) {
    Release release = ServedRelease(kNewProgram, c.signer);
    // PutFile replaces a served file by name: the statement is the release name + ".statement",
    // its signature + ".statement.sig".
    if (!c.served_statement.empty()) service_.PutFile("gleaner-2.8.0.statement", c.served_statement);
    if (!c.raw_signature.empty()) service_.PutFile("gleaner-2.8.0.statement.sig", c.raw_signature);
    Status applied = Updater().ApplyRelease(release, Running());
    ASSERT_FALSE(applied.ok()) << c.what;
    // Every signature failure shares this prefix naming the statement URL; the specific cause
    // follows the colon.
    EXPECT_TRUE(strings::StartsWith(applied.message(), "the signature of the release statement " +
                                                           release.URL + ".statement cannot be verified: "))
        << applied.message();
    EXPECT_TRUE(strings::Contains(applied.message(), c.cause)) << c.what << ": " << applied.message();
    ExpectNothingInstalledOrLeft(c.what);
  }

  // A release without a statement fails the same way; so does a publisher nobody configured.
  Release release = ServedRelease(kNewProgram);
  // The URL points at a file with no statement beside it, so the statement fetch fails with 404
  // before any signature check.
  release.URL = service_.base_url() + "/files/unsigned";
  service_.PutFile("unsigned", kNewProgram);
  Status unsigned_release = Updater().ApplyRelease(release, Running());
  EXPECT_EQ(unsigned_release.message(), "fetching " + release.URL + ".statement: 404 Not Found");
  // With no publisher configured, a validly signed release is still refused.
  config_.publisher = "";
  Status no_publisher = Updater().ApplyRelease(ServedRelease(kNewProgram), Running());
  EXPECT_TRUE(strings::Contains(no_publisher.message(), "no publisher identity is configured"))
      << no_publisher.message();
  ExpectNothingInstalledOrLeft("unsigned");
}

// What the signed statement says decides: an older build offered under a higher number, a build
// for another system, a file that is not the one stated. A refused statement costs no download.
TEST_F(SelfUpdaterTest, TheSignedStatementDecidesWhatMayBeInstalled) {
  struct Case {
    const char* what;
    std::string offered;  // the version the list gives
    std::function<void(StatementFields&)> edit;
    std::string error;
  };
  // The prefix names the version the list offered (99.0.0), not the one the statement gives.
  const std::string refused = "release 99.0.0 is refused: the statement is for ";
  // Each edit changes one field. The stated version must be newer than the running 2.7.0 (2.6.0
  // and 2.7.0 fail) and equal to the offered one. Size 0 makes the statement itself refused.
  const Case kCases[] = {
      {"an older build offered as 99.0.0", "99.0.0", [](StatementFields& f) { f.version = "2.6.0"; },
       refused + "version 2.6.0, which is not newer than the running 2.7.0"},
      {"the running version offered as 99.0.0", "99.0.0", [](StatementFields& f) { f.version = "2.7.0"; },
       refused + "version 2.7.0, which is not newer than the running 2.7.0"},
      {"a newer build than offered", "99.0.0", [](StatementFields& f) { f.version = "2.8.0"; },
       refused + "version 2.8.0, not the offered 99.0.0"},
      {"another architecture", "99.0.0", [](StatementFields& f) { f.arch = "arm64"; },
       refused + "linux/arm64, this build is linux/amd64"},
      {"another system", "99.0.0", [](StatementFields& f) { f.os = "windows"; },
       refused + "windows/amd64, this build is linux/amd64"},
      {"another product", "99.0.0", [](StatementFields& f) { f.name = "gleaner-agent"; },
       refused + "gleaner-agent, not gleaner"},
      {"not a statement", "99.0.0", [](StatementFields& f) { f.size = 0; }, "the release statement "},
  };
  for (const auto& c : kCases) {
    // Records every file name the service is asked for. The mutex guards the set against the
    // service's request handling.
    std::set<std::string> requested;
    std::mutex mu;
    service_.OnFileRequest([&](const std::string& name) {
      std::lock_guard<std::mutex> lock(mu);
      requested.insert(name);
    });
    // The offered version is written into the statement first and the case's edit second, so each
    // statement differs from a valid one in a single field.
    Release release = ServedRelease(kNewProgram, Signer::kPublisher, [&](StatementFields& f) {
      f.version = c.offered;
      c.edit(f);
    });
    // The list gives the offered version too, so only the signed statement disagrees.
    release.Version = c.offered;
    Status applied = Updater().ApplyRelease(release, Running());
    // StartsWith, so the "not a statement" case checks only the prefix.
    EXPECT_TRUE(strings::StartsWith(applied.message(), c.error)) << c.what << ": " << applied.message();
    ExpectNothingInstalledOrLeft(c.what);
    // The callback is cleared before this iteration's `requested` and `mu` go out of scope.
    service_.OnFileRequest(nullptr);
    // The release file was never requested, so the refusal came before the download.
    EXPECT_EQ(requested.count("gleaner-2.8.0"), 0u) << c.what;
  }
}

TEST_F(SelfUpdaterTest, AFileThatDiffersFromItsStatementIsRefused) {
  struct Case {
    const char* what;
    std::function<void(StatementFields&)> edit;
    std::string cause;  // after "downloading release: "
  };
  // The 29 bytes of kNewProgram. A stated size of 30 gives "received 29 bytes, the statement gives
  // 30"; a stated 28 cuts the body off at "longer than 28 bytes".
  const int64_t actual = static_cast<int64_t>(std::string(kNewProgram).size());
  const std::string other_digest = Sha256::Hex("another build");
  // A digest mismatch is found after the whole file arrives. A stated size too large meets a short
  // body; a size too small meets a body over its bound.
  const Case kCases[] = {
      {"another digest", [&](StatementFields& f) { f.sha256 = other_digest; },
       fmt::format("the downloaded file does not match its statement: its SHA-256 is {}, not {}",
                   Sha256::Hex(kNewProgram), other_digest)},
      {"shorter than stated", [&](StatementFields& f) { f.size = actual + 1; },
       fmt::format("copying body: received {} bytes, the statement gives {}", actual, actual + 1)},
      {"longer than stated", [&](StatementFields& f) { f.size = actual - 1; },
       fmt::format("copying body: answer body longer than {} bytes", actual - 1)},
  };
  for (const auto& c : kCases) {
    Release release = ServedRelease(kNewProgram, Signer::kPublisher, c.edit);
    Status applied = Updater().ApplyRelease(release, Running());
    EXPECT_EQ(applied.message(), "downloading release: " + c.cause) << c.what;
    ExpectNothingInstalledOrLeft(c.what);
  }
  // The list's stated size plays no part; a missing file is the service's answer.
  Release listed_bigger = ServedRelease(kNewProgram);
  // A listed size above kMaxReleaseSize still installs, because the statement's size is what
  // bounds the download.
  listed_bigger.Size = kMaxReleaseSize + 1;
  Status applied = Updater().ApplyRelease(listed_bigger, Running());
  EXPECT_TRUE(applied.ok()) << applied.message();
  EXPECT_EQ(testing::ReadFile(program()), kNewProgram);

  // Restores the old program and rebuilds TestFiles, so the missing-file case starts from the
  // fixture's state.
  InstallProgram(kOldProgram);
  files_ = std::make_unique<TestFiles>(program().string(), tmp().string());
  Release missing = ServedRelease(kNewProgram);
  // No statement sits beside this URL, so the statement fetch fails first.
  missing.URL = service_.base_url() + "/files/gleaner-2.8.0-gone";
  EXPECT_EQ(Updater().ApplyRelease(missing, Running()).message(),
            "fetching " + missing.URL + ".statement: 404 Not Found");
  ExpectNothingInstalledOrLeft("missing");
}

TEST_F(SelfUpdaterTest, FallsBackToTheVersionedNameWhenTheProgramCannotBeReplaced) {
  Release release = ServedRelease(kNewProgram);
  const fs::path versioned = bin() / "gleaner_v2.8.0";
  // Refusing the rename onto the program makes it fail with "Text file busy", and the updater then
  // writes the release under the versioned name.
  files_->refused_renames = {program().string()};
  Status applied = Updater().ApplyRelease(release, Running());
  ASSERT_FALSE(applied.ok());
  // The staged file's name in bin starts with ".gleaner.new-", and the message says how to finish
  // the install by hand.
  EXPECT_TRUE(strings::StartsWith(applied.message(), "install error, try renaming the file " +
                                                         versioned.string() + " to " + program().string() +
                                                         ": rename " + bin().string() + "/.gleaner.new-"))
      << applied.message();
  EXPECT_TRUE(strings::EndsWith(applied.message(), " " + program().string() + ": Text file busy"))
      << applied.message();
  EXPECT_EQ(testing::ReadFile(program()), kOldProgram);
  // The fallback holds the verified release with executable mode, and the old program is
  // untouched.
  EXPECT_EQ(testing::ReadFile(versioned), kNewProgram);
  EXPECT_EQ(modeOf(versioned), 0755u);
  EXPECT_EQ(testing::EntryNames(bin()), (std::vector<std::string>{"gleaner", "gleaner_v2.8.0"}));
  EXPECT_EQ(testing::EntryNames(tmp()), std::vector<std::string>{});

  // When the versioned name cannot be written either, the verified download stays for a manual copy.
  fs::remove(versioned);
  // With both names refused, the verified download stays in tmp and the message gives its path for
  // a manual copy.
  files_->refused_renames.insert(versioned.string());
  Status kept = Updater().ApplyRelease(release, Running());
  ASSERT_FALSE(kept.ok());
  // The kept download's name is not known in advance, so it is read from tmp.
  auto left = testing::EntryNames(tmp());
  ASSERT_EQ(left.size(), 1u);
  const std::string download = (tmp() / left[0]).string();
  EXPECT_TRUE(strings::StartsWith(
      kept.message(),
      "install error " + download + ", try copying the file manually to " + program().string() + ": rename "))
      << kept.message();
  EXPECT_EQ(testing::ReadFile(download), kNewProgram);
  EXPECT_EQ(testing::ReadFile(program()), kOldProgram);
  EXPECT_EQ(testing::EntryNames(bin()), std::vector<std::string>{"gleaner"});
}

TEST_F(SelfUpdaterTest, KeepsTheVerifiedDownloadWhenTheProgramsFolderCannotBeWritten) {
  Release release = ServedRelease(kNewProgram);
  // Creating a temporary file in bin fails. The verified download in tmp is then kept and named in
  // the message.
  files_->refused_temp_folder = bin().string();
  Status applied = Updater().ApplyRelease(release, Running());
  ASSERT_FALSE(applied.ok());
  auto left = testing::EntryNames(tmp());
  ASSERT_EQ(left.size(), 1u) << applied.message();
  const std::string download = (tmp() / left[0]).string();
  EXPECT_EQ(applied.message(), "install error " + download + ", try copying the file manually to " +
                                   program().string() + ": create temporary file in " + bin().string() +
                                   ": Read-only file system");
  EXPECT_EQ(testing::ReadFile(download), kNewProgram);
  EXPECT_EQ(testing::ReadFile(program()), kOldProgram);
  // Removed so the next part starts with an empty tmp.
  fs::remove(download);

  // A download that no longer holds the verified bytes is not offered for a manual copy.
  files_->on_create_temp = [&](const std::string& folder) {
    // Runs when a temporary file is about to be created in a folder. Only bin matters here, by
    // which time the download in tmp is overwritten with other bytes.
    if (folder != bin().string()) return;
    for (const auto& e : fs::directory_iterator(tmp()))
      std::ofstream(e.path(), std::ios::trunc) << "tampered";
  };
  Status tampered = Updater().ApplyRelease(release, Running());
  // The altered download is removed rather than offered, and only the creation error is reported.
  EXPECT_EQ(tampered.message(), "create temporary file in " + bin().string() + ": Read-only file system");
  ExpectNothingInstalledOrLeft("tampered");
}

TEST_F(SelfUpdaterTest, RefusesWhenTheProgramWasReplacedMeanwhile) {
  // Someone puts another file at the program's path while the release downloads.
  const std::string replacement = "#!/bin/sh\necho installed by someone else\n";
  Release release = ServedRelease(kNewProgram);
  // The temporary file in tmp is created as the download starts. This swaps in another file at the
  // program's path by rename, so the path names a different file.
  files_->on_create_temp = [&](const std::string& folder) {
    if (folder != tmp().string()) return;
    dir_.Write("bin/.other", replacement);
    fs::rename(bin() / ".other", program());
  };
  Status applied = Updater().ApplyRelease(release, Running());
  // Refused before installing. The other file stays and the download is removed.
  EXPECT_EQ(applied.message(), "the program's file " + program().string() +
                                   " is no longer the running program: it was replaced or removed");
  EXPECT_EQ(testing::ReadFile(program()), replacement);
  EXPECT_EQ(testing::EntryNames(bin()), std::vector<std::string>{"gleaner"});
  EXPECT_EQ(testing::EntryNames(tmp()), std::vector<std::string>{});

  // Resolved afterwards, the path is refused from the start; so is a path with nothing there.
  files_->on_create_temp = nullptr;
  // Run now, ResolveProgram refuses the replaced file with the same message; after removal it also
  // fails.
  EXPECT_EQ(ResolveProgram(*files_).status().message(), applied.message());
  fs::remove(program());
  EXPECT_FALSE(ResolveProgram(*files_).ok());
}

TEST_F(SelfUpdaterTest, ADownloadEndsAtItsBoundOrWhenStoppedAndLeavesNothing) {
  // A 1 MiB release, so its transfer can be stalled partway.
  const std::string big(1 << 20, 'x');
  Release release = ServedRelease(big);
  // The statement first, unbounded, so that only the file's transfer meets the bound.
  Result<ReleaseStatement> statement = Updater().FetchStatement(release, Running());
  ASSERT_TRUE(statement.ok()) << statement.status().message();
  // The service holds the release file's transfer, so only the 300 ms bound can end it.
  service_.StallFile("gleaner-2.8.0");
  config_.download_timeout = std::chrono::milliseconds(300);
  Result<std::string> bounded = Updater().Download(release, *statement);
  ASSERT_FALSE(bounded.ok());
  // A timeout has its own kind, and the message tells how to set the bound.
  EXPECT_TRUE(bounded.status().Is(Status::Kind::kTimeout)) << bounded.status().message();
  EXPECT_TRUE(
      strings::EndsWith(bounded.status().message(),
                        ": the download did not end within 300 ms (GLEANER_DOWNLOAD_TIMEOUT sets this "
                        "bound in seconds, 0 for none)"))
      << bounded.status().message();
  ExpectNothingInstalledOrLeft("bounded");
  // Lets the stalled transfer end before the next part stalls it again.
  service_.ReleaseStalls();

  service_.StallFile("gleaner-2.8.0");
  // 0 means no bound, so only the stop token can end this download.
  config_.download_timeout = std::chrono::milliseconds(0);
  std::stop_source stop;
  Status stopped;
  // Run on another thread because it blocks on the stalled transfer. WaitForStall returns once the
  // service holds it.
  std::thread updating([&] { stopped = Updater().ApplyRelease(release, Running(), stop.get_token()); });
  EXPECT_TRUE(service_.WaitForStall());
  // A partial download exists at this point, so the final check shows that stopping removes it.
  EXPECT_EQ(testing::EntryNames(tmp()).size(), 1u);  // the partial download
  stop.request_stop();
  updating.join();
  // Stopping gives the interrupted kind, not a timeout.
  EXPECT_TRUE(stopped.Is(Status::Kind::kInterrupted)) << stopped.message();
  // "copying body" once the answer's headers were read, as they are unless the machine is slow.
  EXPECT_TRUE(strings::StartsWith(stopped.message(), "downloading release: ")) << stopped.message();
  EXPECT_TRUE(strings::EndsWith(stopped.message(), ": the download was interrupted")) << stopped.message();
  ExpectNothingInstalledOrLeft("stopped");
}

TEST_F(SelfUpdaterTest, DownloadToPutsTheVerifiedFileAtTheTarget) {
  Release release = ServedRelease(kNewProgram);
  const fs::path target = dir_.path() / "here" / "gleaner";
  fs::create_directories(target.parent_path());
  // DownloadTo puts the verified release at the given path with mode 0755, with no staged file
  // beside it and nothing in tmp.
  Status done = Updater().DownloadTo(release, Running(), target.string());
  ASSERT_TRUE(done.ok()) << done.message();
  EXPECT_EQ(testing::ReadFile(target), kNewProgram);
  EXPECT_EQ(modeOf(target), 0755u);
  EXPECT_EQ(testing::EntryNames(target.parent_path()), std::vector<std::string>{"gleaner"});
  EXPECT_EQ(testing::EntryNames(tmp()), std::vector<std::string>{});

  Release bad = ServedRelease(kNewProgram, Signer::kOtherOrganisation);
  // Removed so the two refusals can be seen to leave the folder empty.
  fs::remove(target);
  EXPECT_FALSE(Updater().DownloadTo(bad, Running(), target.string()).ok());
  // A validly signed but older statement is refused here just as in ApplyRelease.
  Release older =
      ServedRelease(kNewProgram, Signer::kPublisher, [](StatementFields& f) { f.version = "2.6.0"; });
  EXPECT_FALSE(Updater().DownloadTo(older, Running(), target.string()).ok());
  EXPECT_EQ(testing::EntryNames(target.parent_path()), std::vector<std::string>{});
  EXPECT_EQ(testing::EntryNames(tmp()), std::vector<std::string>{});
}

TEST(VersionedNameTest, KeepsTheWholeProgramName) {
  // "_v" and the version are appended to the whole file name, extension included.
  EXPECT_EQ(VersionedName("/opt/gleaner/gleaner", "2.8.0"), "/opt/gleaner/gleaner_v2.8.0");
  EXPECT_EQ(VersionedName("/opt/tools/gleaner.exe", "2.8.0-beta"), "/opt/tools/gleaner.exe_v2.8.0-beta");
}

}  // namespace
}  // namespace gleaner::selfupdate
