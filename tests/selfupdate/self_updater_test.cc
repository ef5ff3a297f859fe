// The update client against a loopback update service: the release query, the download with its
// bounds, the signature check and the installation over a program file.
#include "selfupdate/self_updater.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/strings.h"
#include "selfupdate/test_files.h"
#include "testing/temp_dir.h"
#include "testing/update_service.h"

namespace gleaner::selfupdate {
namespace {

namespace fs = std::filesystem;
using testing::Signer;

constexpr const char* kOldProgram = "#!/bin/sh\necho gleaner 2.7.0\n";
constexpr const char* kNewProgram = "#!/bin/sh\necho gleaner 2.8.0\n";

uint32_t modeOf(const fs::path& path) { return static_cast<uint32_t>(fs::status(path).permissions()); }

class SelfUpdaterTest : public testing::UpdateServiceTest {
 protected:
  void SetUp() override {
    UpdateServiceTest::SetUp();
    if (HasFatalFailure()) return;
    fs::create_directories(bin());
    fs::create_directories(tmp());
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
    fs::permissions(program(), fs::perms(0755));
  }

  // A release 2.8.0 of `content`, served with a signature by `signer`.
  Release ServedRelease(const std::string& content, Signer signer = Signer::kPublisher) {
    Release r;
    r.Version = "2.8.0";
    r.OS = "linux";
    r.Arch = "amd64";
    r.Name = "gleaner";
    r.Path = service_.AddFile("gleaner-2.8.0", content, signer);
    EXPECT_FALSE(r.Path.empty()) << service_.error();
    r.Size = static_cast<int64_t>(content.size());
    r.URL = service_.base_url() + r.Path;
    return r;
  }

  SelfUpdater Updater() { return SelfUpdater(config_, *files_); }

  testing::UpdateService& service_ = service();
  testing::TempDir dir_;
  std::unique_ptr<TestFiles> files_;
  UpdaterConfig config_;
};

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
  for (const auto& c : kCases) {
    service_.SetReleases(c.answer, c.status);
    auto found = Updater().GetUpdate("2.7.0", sampleCode());
    ASSERT_FALSE(found.ok()) << c.want_prefix;
    EXPECT_TRUE(strings::StartsWith(found.status().message(), c.want_prefix)) << found.status().message();
    EXPECT_TRUE(strings::Contains(found.status().message(), c.want_cause)) << found.status().message();
  }

  Code nameless = sampleCode();
  nameless.Product = "";
  auto refused = Updater().GetUpdate("2.7.0", nameless);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(
      strings::StartsWith(refused.status().message(), "code must have a product name, code { host-1 "))
      << refused.status().message();

  config_.base_url = "https://127.0.0.1:1/svc";  // nothing listens there
  auto unreachable = Updater().GetUpdate("2.7.0", sampleCode());
  ASSERT_FALSE(unreachable.ok());
  EXPECT_TRUE(strings::StartsWith(unreachable.status().message(),
                                  "can't do request https://127.0.0.1:1/svc//assets/latest, "))
      << unreachable.status().message();
}

TEST_F(SelfUpdaterTest, InstallsOverACopyOfTheProgram) {
  // The built program itself, replaced by a release that differs from it.
  fs::copy_file(GLEANER_BINARY, program(), fs::copy_options::overwrite_existing);
  std::string release_content = testing::ReadFile(GLEANER_BINARY) + "release 2.8.0";
  Release release = ServedRelease(release_content);

  Status applied = Updater().ApplyRelease(release);
  ASSERT_TRUE(applied.ok()) << applied.message();
  EXPECT_TRUE(testing::ReadFile(program()) == release_content);
  EXPECT_EQ(modeOf(program()), 0755u);
  EXPECT_EQ(testing::EntryNames(bin()), std::vector<std::string>{"gleaner"});
  EXPECT_EQ(testing::EntryNames(tmp()), std::vector<std::string>{});
}

TEST_F(SelfUpdaterTest, NothingIsInstalledOrKeptWithoutAValidSignature) {
  const std::string other = "#!/bin/sh\necho something else\n";
  struct Case {
    const char* what;
    Signer signer;
    const std::string* signed_content;  // tampered: the signature is over other bytes
    std::string raw_signature;          // served instead of a signature, when not empty
    const char* cause;
  };
  const Case kCases[] = {
      {"publisher's", Signer::kPublisher, &other, "", "the signature does not verify"},
      {"another organisation's", Signer::kOtherOrganisation, nullptr, "",
       "the signer \"Someone Else\" is not the publisher \"Gleaner Test Publisher\""},
      {"no code signing", Signer::kNoCodeSigning, nullptr, "", "not for code signing"},
      {"untrusted CA", Signer::kUntrustedCA, nullptr, "", "the signature does not verify"},
      {"not CMS", Signer::kPublisher, nullptr, "garbage", "not a CMS structure"},
  };
  for (const auto& c : kCases) {
    Release release = ServedRelease(kNewProgram, c.signer);
    if (c.signed_content != nullptr)
      service_.AddFile("gleaner-2.8.0", kNewProgram, c.signer, c.signed_content);
    if (!c.raw_signature.empty()) service_.PutFile("gleaner-2.8.0.sig", c.raw_signature);
    Status applied = Updater().ApplyRelease(release);
    ASSERT_FALSE(applied.ok()) << c.what;
    EXPECT_TRUE(strings::StartsWith(applied.message(), "the signature of " + tmp().string() + "/update-"))
        << applied.message();
    EXPECT_TRUE(strings::Contains(applied.message(), " cannot be verified: ")) << applied.message();
    EXPECT_TRUE(strings::Contains(applied.message(), c.cause)) << c.what << ": " << applied.message();
    EXPECT_EQ(testing::ReadFile(program()), kOldProgram) << c.what;
    EXPECT_EQ(testing::EntryNames(bin()), std::vector<std::string>{"gleaner"}) << c.what;
    EXPECT_EQ(testing::EntryNames(tmp()), std::vector<std::string>{}) << c.what;
  }

  // A signature that is missing fails the same way; so does a publisher nobody configured.
  Release release = ServedRelease(kNewProgram);
  release.URL = service_.base_url() + "/files/unsigned";
  service_.PutFile("unsigned", kNewProgram);
  Status unsigned_release = Updater().ApplyRelease(release);
  EXPECT_TRUE(strings::Contains(unsigned_release.message(), "cannot be verified: fetching "))
      << unsigned_release.message();
  EXPECT_TRUE(strings::EndsWith(unsigned_release.message(), "/files/unsigned.sig: 404 Not Found"))
      << unsigned_release.message();
  config_.publisher = "";
  Status no_publisher = Updater().ApplyRelease(ServedRelease(kNewProgram));
  EXPECT_TRUE(strings::Contains(no_publisher.message(), "no publisher identity is configured"))
      << no_publisher.message();
  EXPECT_EQ(testing::ReadFile(program()), kOldProgram);
  EXPECT_EQ(testing::EntryNames(tmp()), std::vector<std::string>{});
}

TEST_F(SelfUpdaterTest, FallsBackToTheVersionedNameWhenTheProgramCannotBeReplaced) {
  Release release = ServedRelease(kNewProgram);
  const fs::path versioned = bin() / "gleaner_v2.8.0";
  files_->refused_renames = {program().string()};
  Status applied = Updater().ApplyRelease(release);
  ASSERT_FALSE(applied.ok());
  EXPECT_TRUE(strings::StartsWith(applied.message(), "install error, try renaming the file " +
                                                         versioned.string() + " to " + program().string() +
                                                         ": rename " + bin().string() + "/.gleaner.new-"))
      << applied.message();
  EXPECT_TRUE(strings::EndsWith(applied.message(), " " + program().string() + ": Text file busy"))
      << applied.message();
  EXPECT_EQ(testing::ReadFile(program()), kOldProgram);
  EXPECT_EQ(testing::ReadFile(versioned), kNewProgram);
  EXPECT_EQ(modeOf(versioned), 0755u);
  EXPECT_EQ(testing::EntryNames(bin()), (std::vector<std::string>{"gleaner", "gleaner_v2.8.0"}));
  EXPECT_EQ(testing::EntryNames(tmp()), std::vector<std::string>{});

  // When the versioned name cannot be written either, the verified download stays for a manual copy.
  fs::remove(versioned);
  files_->refused_renames.insert(versioned.string());
  Status kept = Updater().ApplyRelease(release);
  ASSERT_FALSE(kept.ok());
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

TEST_F(SelfUpdaterTest, DownloadsAreBoundedByTheReleaseSize) {
  struct Case {
    const char* what;
    int64_t size;       // the release's stated size
    std::string cause;  // after "downloading release: "
  };
  const int64_t actual = static_cast<int64_t>(std::string(kNewProgram).size());
  const Case kCases[] = {
      {"shorter than stated", actual + 1,
       fmt::format("copying body: received {} bytes, the release has {}", actual, actual + 1)},
      {"longer than stated", actual - 1,
       fmt::format("copying body: answer body longer than {} bytes", actual - 1)},
      {"beyond the hard limit", kMaxReleaseSize + 1, "fetching asset: the release has 536870913 bytes"},
  };
  for (const auto& c : kCases) {
    Release release = ServedRelease(kNewProgram);
    release.Size = c.size;
    Status applied = Updater().ApplyRelease(release);
    EXPECT_TRUE(strings::StartsWith(applied.message(), "downloading release: " + c.cause))
        << c.what << ": " << applied.message();
    EXPECT_EQ(testing::EntryNames(tmp()), std::vector<std::string>{}) << c.what;
    EXPECT_EQ(testing::ReadFile(program()), kOldProgram);
  }
  Release missing = ServedRelease(kNewProgram);
  missing.URL = service_.base_url() + "/files/nothing-here";
  EXPECT_EQ(Updater().ApplyRelease(missing).message(), "downloading release: 404 Not Found");
  EXPECT_EQ(testing::EntryNames(tmp()), std::vector<std::string>{});
}

TEST_F(SelfUpdaterTest, DownloadToPutsTheVerifiedFileAtTheTarget) {
  Release release = ServedRelease(kNewProgram);
  const fs::path target = dir_.path() / "here" / "gleaner";
  fs::create_directories(target.parent_path());
  Status done = Updater().DownloadTo(release, target.string());
  ASSERT_TRUE(done.ok()) << done.message();
  EXPECT_EQ(testing::ReadFile(target), kNewProgram);
  EXPECT_EQ(modeOf(target), 0755u);
  EXPECT_EQ(testing::EntryNames(target.parent_path()), std::vector<std::string>{"gleaner"});
  EXPECT_EQ(testing::EntryNames(tmp()), std::vector<std::string>{});

  Release bad = ServedRelease(kNewProgram, Signer::kOtherOrganisation);
  fs::remove(target);
  EXPECT_FALSE(Updater().DownloadTo(bad, target.string()).ok());
  EXPECT_EQ(testing::EntryNames(target.parent_path()), std::vector<std::string>{});
  EXPECT_EQ(testing::EntryNames(tmp()), std::vector<std::string>{});
}

TEST(VersionedNameTest, KeepsTheWholeProgramName) {
  EXPECT_EQ(VersionedName("/opt/gleaner/gleaner", "2.8.0"), "/opt/gleaner/gleaner_v2.8.0");
  EXPECT_EQ(VersionedName("/opt/tools/gleaner.exe", "2.8.0-beta"), "/opt/tools/gleaner.exe_v2.8.0-beta");
}

}  // namespace
}  // namespace gleaner::selfupdate
