// The runtime's own facts, end to end through the program: a runtime of another account collected
// by root (its JDK tools run with its ids, its heap dump written by it and taken back), and a home
// read for a runtime that is not running. (A runtime that does not answer its JDK tools:
// DownloadBoundTest in download_e2e_test.cc.)
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "base/strings.h"
#include "platform/subprocess.h"
#include "testing/sample_home.h"
#include "testing/sample_runtime.h"
#include "testing/temp_dir.h"
#include "testing/test_account.h"
#include "testing/test_env.h"

namespace gleaner::cli {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;

struct Outcome {
  int exit_code = -1;
  std::string err;
};

// Runs `gleaner --script download <args>` with `env` ("NAME=value") added to its environment.
Outcome download(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv = {"env"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.insert(argv.end(), {GLEANER_BINARY, "--script", "download"});
  argv.insert(argv.end(), args.begin(), args.end());
  platform::RunOptions options;
  options.timeout = std::chrono::minutes(10);  // a run that hangs fails the test instead
  auto r = testing::RealParts().runner->Run(argv, options);
  if (!r.ok()) return {-1, r.status().message()};
  return {r->exit_code, r->err};
}

// The only work folder in `base`.
fs::path workFolder(const fs::path& base) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(base)) found.push_back(e.path());
  EXPECT_EQ(found.size(), 1u);
  return found.empty() ? base : found[0];
}

// The outcome and error of each collector in the work folder's manifest.
std::map<std::string, std::pair<std::string, std::string>> outcomes(const fs::path& work) {
  std::map<std::string, std::pair<std::string, std::string>> by_name;
  auto manifest = nlohmann::json::parse(ReadFile(work / "manifest.json"), nullptr, false);
  if (manifest.is_discarded()) return by_name;
  for (const auto& c : manifest["collectors"]) by_name[c["name"]] = {c["outcome"], c["error"]};
  return by_name;
}

// The names in /tmp made for heap dumps of other accounts.
std::set<std::string> lentFolders() {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator("/tmp")) {
    std::string name = e.path().filename();
    if (strings::StartsWith(name, "gleaner-heapdump-")) names.insert(name);
  }
  return names;
}

// Root collects from a runtime of another account as it does from its own: the JDK tools run with
// the runtime's ids, the JVM writes its heap dump into a folder lent to its account, and the
// environment file holds the runtime's environment.
TEST(RuntimeFactsE2ETest, RootCollectsFromAnotherAccountsRuntime) {
  std::string why;
  auto account = testing::EnsureTestAccount(&why);
  if (!account) GTEST_SKIP() << "needs a second account: " << why;
  testing::TempDir home, work;
  testing::BuildSampleHome(home.path());
  testing::SampleRuntime rt(home.path());
  rt.RunAs(account->uid, account->gid);
  rt.AddEnvironment({"GLEANER_RUNTIME_MARK=theirs", "DB_PASSWORD=hunter2"});
  ASSERT_TRUE(rt.Start()) << rt.error();
  const std::string pid = std::to_string(rt.pid());
  const std::set<std::string> lent_before = lentFolders();

  Outcome o =
      download({"-p", pid, "-o", "threaddump,heapdump,memory,sysprops", "-w", work.str(), "--compress=false"},
               {"GLEANER_TOOL_MARK=ours"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  EXPECT_FALSE(strings::Contains(o.err, "Can't access java process with a different user")) << o.err;
  const fs::path dump = workFolder(work.path());
  auto ran = outcomes(dump);
  for (const char* done : {"GetAvailableFeatures", "TakeThreadDump", "TakeHeapDump", "JVMMemoryUsage",
                           "JVMProperties", "PerfCounterProperties", "EnvironmentProperties"}) {
    EXPECT_EQ(ran[done].first, "done") << done << ": " << ran[done].second;
  }
  EXPECT_TRUE(strings::Contains(ReadFile(dump / ("threaddump_" + pid + ".txt")), "[VornRuntime].scheduler"));

  const fs::path hprof = dump / ("heapdump_" + pid + ".hprof");
  EXPECT_TRUE(strings::StartsWith(ReadFile(hprof), "JAVA PROFILE 1.0.2"));
  struct stat st {};
  ASSERT_EQ(::lstat(hprof.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid()) << "the dump is the tool's, not the runtime account's";
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(lentFolders(), lent_before) << "the lent folder is removed";

  const std::string env = ReadFile(dump / ("properties_os_env_" + pid + ".txt"));
  EXPECT_TRUE(strings::StartsWith(env, "# Environment of process " + pid + " (owner " + account->name +
                                           ") as it was started; secret values are masked\n"))
      << env;
  EXPECT_TRUE(strings::Contains(env, "\nGLEANER_RUNTIME_MARK=theirs\n")) << env;
  EXPECT_TRUE(strings::Contains(env, "\nDB_PASSWORD=********\n")) << env;
  EXPECT_FALSE(strings::Contains(env, "hunter2"));
  EXPECT_FALSE(strings::Contains(env, "GLEANER_TOOL_MARK")) << "the tool's own environment";
}

// A version 4 home given without a pid is read as detection reads a running runtime's.
TEST(RuntimeFactsE2ETest, AHomeThatIsNotRunningIsReadAsARunningOne) {
  testing::TempDir home, work;
  testing::BuildSampleHome(home.path());
  Outcome o =
      download({"--vornhome", home.str(), "-o", "plugins,apps", "-w", work.str(), "--compress=false"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  const fs::path dump = workFolder(work.path());
  const std::string facts = ReadFile(dump / "vorn_process_0.txt");
  EXPECT_TRUE(strings::Contains(facts, "\nvorn_version=4.4.0\n")) << facts;
  EXPECT_TRUE(strings::Contains(facts, "\nnum_apps=2\n")) << facts;
  EXPECT_TRUE(fs::exists(dump / "server-plugins/vorn-agent-plugin/lib/vorn-agent-api-2.4.5.jar")) << o.err;
  EXPECT_FALSE(fs::exists(dump / "plugins"));
}

}  // namespace
}  // namespace gleaner::cli
