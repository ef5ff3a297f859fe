// The fleet playbook end to end: ansible-playbook collects the sample runtime from two inventory
// names of this machine (local connections), fetches both bundles and writes the summary. Skipped
// where ansible-playbook is not installed (scripts/install-deps installs it).
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/strings.h"
#include "platform/subprocess.h"
#include "testing/sample_home.h"
#include "testing/sample_runtime.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace gleaner::cli {
namespace {

namespace fs = std::filesystem;

// Looks for ansible-playbook only in /usr/bin and then /usr/local/bin, not along PATH. It returns
// the first path that exists, or nullopt when neither holds it, which makes the test skip.
std::optional<fs::path> ansiblePlaybook() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
    fs::path p = fs::path(dir) / "ansible-playbook";
    if (fs::exists(p)) return p;
  }
  return std::nullopt;
}

TEST(FleetPlaybookTest, CollectsEveryHostAndSumsUp) {
  std::optional<fs::path> playbook = ansiblePlaybook();
  if (!playbook) GTEST_SKIP() << "ansible-playbook is not installed (scripts/install-deps installs it)";
  testing::TempDir dir;
  testing::BuildSampleHome(dir.path() / "home");
  testing::SampleRuntime rt(dir.path() / "home");
  ASSERT_TRUE(rt.Start()) << rt.error();
  // The leading space lets these settings follow a host name on its inventory line. remote_dir
  // ends in "remote_" and the host name comes right after it, so alpha gets <tmp>/remote_alpha.
  // That is the folder the loop below expects to find emptied.
  const std::string host_vars =
      " ansible_connection=local ansible_python_interpreter=/usr/bin/python3"
      " remote_dir=" +
      (dir.path() / "remote_").string();
  dir.Write("inventory.ini",
            "[runtimes]\nalpha" + host_vars + "alpha\nbeta" + host_vars +
                "beta\nghost ansible_connection=ssh ansible_host=127.0.0.1 ansible_port=9\n");
  const fs::path bundles = dir.path() / "bundles";
  platform::RunOptions options;
  options.timeout = std::chrono::minutes(5);
  // The run goes through env so that ansible's local and remote temp folders stay inside the
  // TempDir. The -e values pass the built binary, the pid of the sample runtime, the collectors to
  // run and the folder the bundles are fetched into.
  auto r = testing::RealParts().runner->Run(
      {"env", "ANSIBLE_LOCAL_TEMP=" + (dir.path() / "ansible-local").string(),
       "ANSIBLE_REMOTE_TEMP=" + (dir.path() / "ansible-remote").string(), "ANSIBLE_NOCOLOR=1",
       "ANSIBLE_HOST_KEY_CHECKING=False", "ANSIBLE_SSH_ARGS=-o ConnectTimeout=2", playbook->string(), "-i",
       (dir.path() / "inventory.ini").string(), std::string(GLEANER_SOURCE_DIR) + "/docs/fleet/gleaner.yml",
       "-e", std::string("gleaner_binary=") + GLEANER_BINARY, "-e", "gleaner_pid=" + std::to_string(rt.pid()),
       "-e", "gleaner_options=threaddump,sysprops", "-e", "bundles_dir=" + bundles.string()},
      options);
  // Only the launch of the playbook is asserted, not its exit code, because ghost's failure makes
  // the play end with a failing status.
  ASSERT_TRUE(r.ok()) << r.status().message();
  // The unreachable host fails the play's end status; the reachable ones are collected.
  for (const char* host : {"alpha", "beta"}) {
    std::vector<fs::path> zips;
    // Each host's bundles are fetched into bundles/<host>, and exactly one zip is expected there.
    for (const auto& e : fs::directory_iterator(bundles / host)) {
      if (e.path().extension() == ".zip") zips.push_back(e.path());
    }
    ASSERT_EQ(zips.size(), 1u) << host << "\n" << r->out;
    // unzip -tq tests the archive's integrity without extracting it.
    auto unzip = testing::RealParts().runner->Run({"unzip", "-tq", zips[0].string()}, {});
    ASSERT_TRUE(unzip.ok());
    EXPECT_EQ(unzip->exit_code, 0) << unzip->out;
    EXPECT_FALSE(fs::exists(dir.path() / (std::string("remote_") + host) / zips[0].filename()))
        << "the remote copy is removed";
  }
  // With exceptions off, text that is not JSON parses to a discarded value rather than throwing.
  // The is_object check then fails and prints the playbook's output.
  nlohmann::json summary = nlohmann::json::parse(testing::ReadFile(bundles / "summary.json"), nullptr, false);
  ASSERT_TRUE(summary.is_object()) << r->out;
  // Hosts are listed in inventory order, so index 0 is alpha, 1 is beta and 2 is ghost.
  ASSERT_EQ(summary["hosts"].size(), 3u);
  EXPECT_EQ(summary["hosts"][0]["host"], "alpha");
  EXPECT_TRUE(summary["hosts"][0]["ok"].get<bool>()) << summary.dump(1);
  EXPECT_EQ(summary["hosts"][0]["runtimes"][0]["pid"], rt.pid());
  EXPECT_TRUE(summary["hosts"][1]["ok"].get<bool>()) << summary.dump(1);
  EXPECT_FALSE(summary["hosts"][2]["ok"].get<bool>()) << "ghost was never reached";
  std::string text = testing::ReadFile(bundles / "summary.txt");
  EXPECT_TRUE(strings::Contains(text, "3 hosts, 2 ok, 1 failed: ghost")) << text;
}

}  // namespace
}  // namespace gleaner::cli
