// The results for scripts end to end: with --json standard output holds one JSON document and
// nothing else, the download's document names a bundle that exists, every run of download ends
// with its closing line, and NO_COLOR or TERM=dumb take the colours out of the log.
#include <gtest/gtest.h>
#include <unistd.h>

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

// Runs the built program with `args` (after `env`, "NAME=value" entries added to its environment).
platform::ProcessResult gleaner(const std::vector<std::string>& args,
                                const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv = {"env"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(GLEANER_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  platform::RunOptions options;
  options.timeout = std::chrono::minutes(5);
  auto r = testing::RealParts().runner->Run(argv, options);
  if (!r.ok()) {
    platform::ProcessResult failed;
    failed.err = r.status().message();
    return failed;
  }
  return *r;
}

std::string hostName() {
  char buf[256] = {};
  gethostname(buf, sizeof buf - 1);
  return buf;
}

class JsonResultsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    testing::BuildSampleHome(home());
    rt_ = new testing::SampleRuntime(home(), {"-Ddb.password=hunter2"});
    started_ = rt_->Start();
  }
  static void TearDownTestSuite() {
    delete rt_;
    delete dir_;
  }
  void SetUp() override { ASSERT_TRUE(started_) << rt_->error(); }

  static fs::path home() { return dir_->path() / "home"; }
  static fs::path NewWorkdir(const std::string& name) {
    fs::path p = dir_->path() / name;
    fs::create_directories(p);
    return p;
  }

  static testing::TempDir* dir_;
  static testing::SampleRuntime* rt_;
  static bool started_;
};

testing::TempDir* JsonResultsTest::dir_ = nullptr;
testing::SampleRuntime* JsonResultsTest::rt_ = nullptr;
bool JsonResultsTest::started_ = false;

TEST_F(JsonResultsTest, PidsIsAnArrayOfRuntimesWithTheirFacts) {
  platform::ProcessResult r = gleaner({"--script", "--json", "pids"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(doc.is_array()) << r.out;
  const nlohmann::json* ours = nullptr;
  for (const auto& runtime : doc) {
    if (runtime["pid"] == rt_->pid()) ours = &runtime;
  }
  ASSERT_NE(ours, nullptr) << r.out;
  EXPECT_EQ((*ours)["vorn_home"], home().string());
  EXPECT_FALSE((*ours)["java_version"].get<std::string>().empty());
  EXPECT_GT((*ours)["thread_count"].get<int64_t>(), 0);
  const std::string cmd = (*ours)["vorn_cmd"];
  EXPECT_FALSE(strings::Contains(cmd, "hunter2")) << cmd;

  // Without --json the banner and the plain list are there, as before.
  platform::ProcessResult plain = gleaner({"--script", "pids"});
  EXPECT_TRUE(strings::Contains(plain.out, std::to_string(rt_->pid()) + " ")) << plain.out;
  EXPECT_TRUE(nlohmann::json::parse(plain.out, nullptr, false).is_discarded());
}

TEST_F(JsonResultsTest, DownloadNamesItsBundleAndEveryCollector) {
  const fs::path w = NewWorkdir("running");
  platform::ProcessResult r = gleaner({"--script", "--json", "download", "-p", std::to_string(rt_->pid()),
                                       "-o", "threaddump,sysprops", "-w", w.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << r.out;
  EXPECT_EQ(doc["format"], 1);
  EXPECT_EQ(doc["host"], hostName());
  EXPECT_EQ(doc["manifest"]["host"], hostName());
  EXPECT_TRUE(doc["packaged"].get<bool>());
  ASSERT_EQ(doc["bundle"].size(), 1u) << r.out;
  const std::string zip = doc["bundle"][0]["path"];
  EXPECT_TRUE(fs::path(zip).is_absolute()) << zip;
  ASSERT_TRUE(fs::is_regular_file(zip)) << zip;
  EXPECT_EQ(doc["bundle"][0]["bytes"].get<uint64_t>(), fs::file_size(zip));
  EXPECT_FALSE(fs::exists(doc["work_folder"].get<std::string>())) << "zipped and removed";
  std::vector<std::string> names;
  for (const auto& c : doc["manifest"]["collectors"]) names.push_back(c["name"]);
  EXPECT_NE(std::find(names.begin(), names.end(), "TakeThreadDump"), names.end()) << r.out;
  // The closing line, on standard error, names the same zip.
  EXPECT_TRUE(strings::Contains(r.err, "Bundle " + zip + " (")) << r.err;
  EXPECT_TRUE(strings::Contains(r.err, " failed, ")) << r.err;
}

// The closing line comes whatever the flags; the log's colours go with NO_COLOR or TERM=dumb and
// stay otherwise.
TEST_F(JsonResultsTest, ClosingLineAndColours) {
  struct Case {
    std::vector<std::string> env;
    bool colours;
  };
  const Case kCases[] = {{{}, true}, {{"NO_COLOR="}, false}, {{"NO_COLOR=1"}, false}, {{"TERM=dumb"}, false}};
  int n = 0;
  for (const Case& c : kCases) {
    const fs::path w = NewWorkdir("home" + std::to_string(n++));
    platform::ProcessResult r = gleaner(
        {"--script", "download", "--vornhome", home().string(), "--compress=false", "-w", w.string()}, c.env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(strings::Contains(r.err, "\x1b["), c.colours) << r.err;
    EXPECT_TRUE(strings::Contains(r.err, "Bundle folder " + w.string() + "/dump_")) << r.err;
    EXPECT_TRUE(strings::Contains(r.err, " done, 0 failed, ")) << r.err;
  }
}

}  // namespace
}  // namespace gleaner::cli
