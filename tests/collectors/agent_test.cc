/*
 * Tests the agent collector against a sample home built in a temporary folder.
 * AgentInstallationDetails writes agent_installation_<pid>.txt into the work folder and copies the
 * agent's yml and jks files beside it, and determineVornAgentVersion and
 * extractCertificateExpirationDate are checked on their own. The fixture builds a fresh home and
 * work folder for each test and fills a process record with pid 4711 and runtime version 4.4.0.
 * run() passes that record to the collector and reads the report back, so tests add or overwrite
 * files under home/conf before calling it.
 */
#include "collectors/agent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/strings.h"
#include "testing/keytool.h"
#include "testing/log_capture.h"
#include "testing/sample_home.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace gleaner::collectors {
namespace {

namespace fs = std::filesystem;
using ::testing::MatchesRegex;

// "2024-03-01 14:05:09 +0100 CET", with an optional fraction.
constexpr const char* kTime =
    "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)? [-+][0-9]{4} [A-Za-z0-9+-]+";
// Validity dates are printed in UTC with a +0000 offset, unlike the creation date, which kTime
// matches with any zone.
constexpr const char* kUTC = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \\+0000 UTC";
constexpr const char* kSubject = "CN=vorn-agent,OU=Agents,O=Ostrand Test,C=US";

class AgentTest : public ::testing::Test {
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
  // Expectations rather than assertions are used here, so a failed collector run still lets the
  // caller compare the report text.
  std::string run() {
    auto path = AgentInstallationDetails(Context(testing::RealParts()), vp_, work_.string());
    EXPECT_TRUE(path.ok()) << path.status().message();
    EXPECT_EQ(path.value_or(""), (work_ / "agent_installation_4711.txt").string());
    return testing::ReadFile(work_ / "agent_installation_4711.txt");
  }
  std::string conf() const { return (home_ / "conf").string(); }

  testing::TempDir tmp_;
  fs::path home_, work_;
  discovery::VornProcess vp_;
};

// Without conf/vorn-agent.yml the collector still succeeds and writes a one-line report; only an
// empty home makes it return an error.
TEST_F(AgentTest, NotInstalled) {
  EXPECT_EQ(run(),
            "Vorn Agent not installed. " + (home_ / "conf/vorn-agent.yml").string() + " doesn't exists.\n");
  vp_.VornHome.clear();
  auto r = AgentInstallationDetails(Context(testing::RealParts()), vp_, work_.string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "Vorn home is required");
}

// Both keystore layouts in one test: each needs a keytool run.
TEST_F(AgentTest, InstalledWithValidAndExpiredCertificates) {
  // Each pass writes new agent files and recreates the work folder, so the second pass's copies
  // and report cannot be mixed up with the first's.
  for (bool expired : {false, true}) {
    SCOPED_TRACE(expired ? "expired" : "valid");
    std::string err;
    ASSERT_TRUE(testing::AddSampleAgent(home_, expired, &err)) << err;
    fs::remove_all(work_);
    fs::create_directories(work_);
    const std::string report = run();
    auto lines = strings::Lines(report);
    // The ten lines are the version, the two file counts, the expiration line, then the six lines
    // of the certificate block from alias to version.
    ASSERT_EQ(lines.size(), 10u) << report;
    EXPECT_TRUE(strings::EndsWith(report, "\nVersion: 3\n"));
    EXPECT_EQ(lines[0], "Vorn Agent version : 2.4.5");
    EXPECT_EQ(lines[1], "Found 1 files matching vorn-agent.yml in " + conf());
    EXPECT_EQ(lines[2], "Found 1 files matching vorn-agent.jks in " + conf());
    EXPECT_EQ(lines[3],
              std::string("Vorn Agent certificate expiration : ") + (expired ? "!! EXPIRED !! " : ""));
    EXPECT_EQ(lines[4], "Alias name: vorn-agent");
    EXPECT_THAT(std::string(lines[5]), MatchesRegex(std::string("Creation date: ") + kTime));
    EXPECT_EQ(lines[6], std::string("Owner: ") + kSubject);
    EXPECT_EQ(lines[7], std::string("Issuer: ") + kSubject);
    EXPECT_THAT(std::string(lines[8]), MatchesRegex(std::string("Valid from: ") + kUTC + " until: " + kUTC));
    EXPECT_EQ(lines[9], "Version: 3");
    // Copied into the work folder itself, not into a "conf" folder.
    EXPECT_EQ(testing::ReadFile(work_ / "vorn-agent.yml"), testing::ReadFile(home_ / "conf/vorn-agent.yml"));
    EXPECT_EQ(testing::ReadFile(work_ / "vorn-agent.jks"), testing::ReadFile(home_ / "conf/vorn-agent.jks"));
    EXPECT_FALSE(fs::exists(work_ / "conf"));
  }
}

TEST_F(AgentTest, InstalledWithoutKeystore) {
  // With the yml present and no keystore, the jks count reads 0 and nothing follows the colon of
  // the expiration line.
  std::ofstream(home_ / "conf/vorn-agent.yml") << "agent: {}\n";
  EXPECT_EQ(run(), "Vorn Agent version : 2.4.5\nFound 1 files matching vorn-agent.yml in " + conf() +
                       "\nFound 0 files matching vorn-agent.jks in " + conf() +
                       "\nVorn Agent certificate expiration : \n");
}

TEST_F(AgentTest, KeystoreCopyFailure) {
  std::ofstream(home_ / "conf/vorn-agent.yml") << "agent: {}\n";
  std::ofstream(home_ / "conf/vorn-agent.jks") << "not read";
  // Both copies already exist in the work folder. The collector leaves them as they are and logs
  // that the jks can't be copied, and the report says the yml file can't be found and ends after
  // the jks count.
  std::ofstream(work_ / "vorn-agent.jks") << "already here";  // never overwritten
  std::ofstream(work_ / "vorn-agent.yml") << "already here";
  testing::LogCapture logs;
  EXPECT_EQ(run(),
            "Vorn Agent version : 2.4.5\nCan't find vorn-agent.yml file.\nFound 1 files matching "
            "vorn-agent.jks in " +
                conf() + "\n");
  EXPECT_EQ(testing::ReadFile(work_ / "vorn-agent.jks"), "already here");
  EXPECT_TRUE(logs.Contains("can't copy file " + (work_ / "vorn-agent.jks").string()));
}

TEST_F(AgentTest, AgentVersionByRuntimeVersion) {
  const fs::path lib4 = home_ / "server-plugins/vorn-agent-plugin/lib";
  // The version comes from the api jar's file name under the plugin folder chosen by the runtime
  // version. Because 2.10.0 sorts before 2.4.5 by name, expecting 2.10.0 shows that the pick is
  // not the last name in sorted order.
  std::ofstream(lib4 / "vorn-agent-api-2.10.0.jar") << "";  // sorts before 2.4.5 by name
  const fs::path lib3 = home_ / "plugins/vorn-agent-plugin/lib";
  fs::create_directories(lib3);
  std::ofstream(lib3 / "vorn-agent-api-1.9.0-rc1.jar") << "";
  struct Case {
    const char* version;
    const char* want;
  };
  // Versions 4.4.0 and 3.9.1 find their jar, while an empty version, 5.0.0, "4" and "34.1" all
  // give an empty result.
  const Case kCases[] = {
      {"4.4.0", "2.10.0"}, {"3.9.1", "1.9.0-rc1"}, {"", ""}, {"5.0.0", ""}, {"4", ""}, {"34.1", ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(determineVornAgentVersion(home_.string(), c.version), c.want) << c.version;
  }
  // With the folder for version 4 removed, the version can't be detected, and the report opens
  // with that message before the file counts.
  fs::remove_all(lib4);
  std::ofstream(home_ / "conf/vorn-agent.yml") << "agent: {}\n";
  EXPECT_TRUE(
      strings::StartsWith(run(), "Can't detect Vorn Agent version.\nFound 1 files matching vorn-agent.yml"));
}

// Keystores that give no certificate block.
TEST_F(AgentTest, UnusableKeystores) {
  // u32 writes a value as four bytes, most significant first.
  auto u32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  // Every case is built from this header, an alias and a type, each prefixed by a two-byte length,
  // and four-byte counts. Each case is written over conf/vorn-agent.jks.
  const std::string header = u32(0xFEEDFEED) + u32(2) + u32(1);
  const std::string alias = std::string("\0\x05", 2) + "agent" + std::string(8, '\0');
  const std::string type = std::string("\0\x05", 2) + "X.509";
  const fs::path jks = home_ / "conf/vorn-agent.jks";
  struct Case {
    const char* name;
    std::string bytes;
    const char* want_block;  // the block, or its start
    const char* want_log;
  };
  // Only the certificate that does not parse gives a block, made of the alias and a date followed
  // by an ERROR line. The other three cases give an empty block and leave their reason in the log.
  const Case kCases[] = {
      {"not a keystore", "PKCS12?", "", "can't be odecoded, keystore: invalid keystore format"},
      {"trusted certificate only", header + u32(2) + alias + type + u32(3) + "abc", "",
       "No private certificate found in "},
      {"private key without chain", header + u32(1) + alias + u32(0) + u32(0), "",
       "No private certificate found in "},
      {"certificate that does not parse", header + u32(1) + alias + u32(0) + u32(1) + type + u32(3) + "abc",
       "Can't read certificate for Alias agent Date ", ""},
  };
  for (const auto& c : kCases) {
    std::ofstream(jks, std::ios::binary | std::ios::trunc) << c.bytes;
    testing::LogCapture logs;
    std::string block = extractCertificateExpirationDate(home_.string(), std::chrono::system_clock::now());
    EXPECT_TRUE(strings::StartsWith(block, c.want_block)) << c.name << ": " << block;
    if (*c.want_block != '\0') {
      EXPECT_THAT(block, MatchesRegex(std::string("Can't read certificate for Alias agent Date ") + kTime +
                                      "\nERROR: .+"))
          << c.name;
    } else {
      EXPECT_EQ(block, "") << c.name;
      EXPECT_TRUE(logs.Contains(c.want_log)) << c.name;
    }
  }
  // With no keystore file at all, the block is empty and the failure to open the file is logged.
  fs::remove(jks);
  testing::LogCapture logs;
  EXPECT_EQ(extractCertificateExpirationDate(home_.string(), std::chrono::system_clock::now()), "");
  EXPECT_TRUE(logs.Contains("File " + jks.string() + " can't be open to check certificate date."));
}

}  // namespace
}  // namespace gleaner::collectors
