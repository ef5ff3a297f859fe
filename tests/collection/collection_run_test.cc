#include "collection/collection_run.h"

#include <gtest/gtest.h>

#include <map>

#include "base/strings.h"
#include "testing/log_capture.h"
#include "testing/small_filesystem.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace gleaner::collection {
namespace {

using testing::ReadFile;

// Runs fakes in place of the real collectors: records the names called and answers from a table
// (the path of a file named after the collector when there is no entry).
class CollectionRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    call_ = [this](const collectors::Collector& c, const collectors::Context&, const discovery::VornProcess&,
                   const std::string& work_dir) {
      called_.push_back(c.name);
      auto it = results_.find(c.name);
      if (it != results_.end()) return it->second;
      return Result<std::string>(work_dir + "/" + c.name + ".txt");
    };
    vp_.Pid = 4711;
  }

  std::vector<std::string> Run(const std::vector<std::string>& keys, std::string_view profiling_mode = "") {
    auto options = parseDownloadOptions(keys);
    EXPECT_TRUE(options.ok());
    called_.clear();
    EXPECT_TRUE(extractInformation(ctx_, dir_.str(), vp_, *options, profiling_mode, call_).ok());
    return called_;
  }

  testing::TempDir dir_;
  discovery::VornProcess vp_;
  testing::TestEnv env_;
  collectors::Context ctx_{env_.env};
  CollectorCall call_;
  std::vector<std::string> called_;
  std::map<std::string, Result<std::string>> results_;
};

TEST_F(CollectionRunTest, RunsEachCollectorOnceInOptionOrder) {
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> invoked;
  };
  const Case kCases[] = {
      {{"threaddump", "memory"},
       {"GetAvailableFeatures", "TakeThreadDump", "JVMMemoryUsage", "JVMNativeMemory", "JcmdGCClassStats",
        "JcmdGCClassHistogram", "JcmdVMClassloaderStats", "SaveVornProcess", "OSInfo"}},
      {{"fd", "os"},
       {"LSOFListing", "LSOFAllListing", "ULimitListing", "SlashProcInfo", "Sar", "SaveVornProcess",
        "OSInfo"}},
      {{"logs", "logs"}, {"ExtractLogsFolder", "SaveVornProcess", "OSInfo"}},
      {{"sysprops", "heapdump"},
       {"GetAvailableFeatures", "EnvironmentProperties", "PerfCounterProperties", "JVMProperties",
        "TakeHeapDump", "SaveVornProcess", "OSInfo"}},
      {{"apps", "diskusage", "network"},
       {"ExtractAppsFolder", "ExtractDomainsFolder", "TreeListing", "FilesListing", "DiskUsage",
        "NetworkConnections", "NetworkInterfaces", "NetworkAllConnections", "SaveVornProcess", "OSInfo"}},
      {{}, {"SaveVornProcess", "OSInfo"}},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Run(c.options), c.invoked) << strings::Join(c.options, ",");
    // The run record lists exactly the collectors invoked, each once.
    std::string record = ReadFile(dir_.path() / "options.txt");
    EXPECT_EQ(record, "GLEANER v2.7.0\n\nOPTIONS EXTRACTED:\n\n" + strings::Join(c.invoked, "\n"));
  }
}

TEST_F(CollectionRunTest, SecondRequestOfACollectorIsLoggedAtDebugLevel) {
  testing::LogCapture log;
  Run({"threaddump", "memory"});
  EXPECT_EQ(log.Count("collector collectors.GetAvailableFeatures already executed"), 1u);
  EXPECT_EQ(log.Count("TakeThreadDump done. " + dir_.str() + "/TakeThreadDump.txt"), 1u);
}

TEST_F(CollectionRunTest, EachInvokedCollectorRunsUnderAProfileOfItsOwn) {
  testing::TempDir profiles;
  const std::filesystem::path previous = std::filesystem::current_path();
  for (std::string mode : {"", "xyz", "mem"}) {
    // The profiles go to the current folder.
    const std::filesystem::path cwd = profiles.path() / ("prof-" + mode);
    std::filesystem::create_directory(cwd);
    std::filesystem::current_path(cwd);
    std::vector<std::string> invoked = Run({"threaddump", "memory"}, mode);
    std::filesystem::current_path(previous);

    std::vector<std::string> expected;
    if (mode == "mem") {
      for (const std::string& name : invoked) expected.push_back("mem" + name + ".pprof");
      std::sort(expected.begin(), expected.end());
    }
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(cwd)) files.push_back(e.path().filename());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, expected) << mode;
  }
}

TEST_F(CollectionRunTest, OwnerTestSkipsTheJvmCollectors) {
  vp_.Owner = "vorn";
  vp_.CurrentUser = "ops";
  testing::LogCapture log;
  EXPECT_EQ(Run({"heapdump", "sysprops"}),
            (std::vector<std::string>{"GetAvailableFeatures", "EnvironmentProperties", "SaveVornProcess",
                                      "OSInfo"}));
  EXPECT_EQ(
      log.Count("Java - Can't access java process with a different user than owner of the process 'vorn'. "
                "Current user 'ops'"),
      2u);
  // A runtime that is not running has neither and passes.
  discovery::VornProcess stopped;
  vp_ = stopped;
  EXPECT_EQ(Run({"threaddump"}).size(), 4u);
}

TEST_F(CollectionRunTest, LogsEachOutcomeByKind) {
  results_.emplace("ExtractLogsFolder", Status::Error("logs is invalid"));
  results_.emplace("SlashProcInfo", collectors::ErrCollectionNotSupported("SlashProcInfo", "not here"));
  results_.emplace("ExtractNMFolder", collectors::ErrCollectionSkipped("ExtractNMFolder", "no agent"));
  testing::LogCapture log;
  Run({"logs", "os", "nm"});
  EXPECT_TRUE(log.Contains("ERRO")) << log.Text();
  EXPECT_EQ(log.Count("ExtractLogsFolder error: logs is invalid"), 1u);
  EXPECT_EQ(log.Count("vorn_process={"), 1u) << "the record follows an error";
  EXPECT_EQ(log.Count("collector SlashProcInfo not supported in linux, not here"), 1u);
  EXPECT_EQ(log.Count("collector ExtractNMFolder skipped. no agent"), 1u);
  EXPECT_EQ(log.Count("Sar done. " + dir_.str() + "/Sar.txt"), 1u);
  for (const std::string& line : log.lines()) {
    if (strings::Contains(line, "not supported") || strings::Contains(line, "skipped.")) {
      EXPECT_TRUE(strings::Contains(line, "INFO")) << line;
    }
  }
}

TEST_F(CollectionRunTest, KnownIssuesSummary) {
  struct Case {
    const char* report;   // nullptr: no file
    std::string warning;  // empty: none
  };
  const Case kCases[] = {
      {"No known issues found\n", ""},  // 22 bytes: the report of a run without issues
      {nullptr, ""},
      {"Known issues found:\n\n  Name : Old HTTP connector  \nLink : https://kb.invalid/1\n",
       "Known issues found!!, please check file {} for details\n\tName : Old HTTP connector"},
      {"Issues\nName : A\nName : B",
       "Known issues found!!, please check file {} for details\n\tName : A\n\tName : B"},
  };
  for (const Case& c : kCases) {
    const std::string path = dir_.str() + "/known_issues_4711.txt";
    std::filesystem::remove(path);
    if (c.report) dir_.Write("known_issues_4711.txt", c.report);
    results_.insert_or_assign("KnownIssues", Result<std::string>(path));
    testing::LogCapture log;
    Run({"knownissues"});
    if (c.warning.empty()) {
      EXPECT_FALSE(log.Contains("Known issues found!!")) << log.Text();
    } else {
      EXPECT_TRUE(log.Contains(fmt::format(fmt::runtime(c.warning), path))) << log.Text();
    }
  }
  testing::LogCapture log;
  printKnownIssuesSummary("");
  EXPECT_TRUE(log.lines().empty());
}

TEST(OptionCollectorMapTest, OneRowPerCatalogueOptionInOrder) {
  const auto& map = OptionCollectorMap();
  ASSERT_EQ(map.size(), getDownloadOptions().size());
  for (size_t i = 0; i < map.size(); ++i) {
    EXPECT_EQ(map[i].option, getDownloadOptions()[i]);
    EXPECT_FALSE(map[i].steps.empty());
    for (const CollectorStep& step : map[i].steps) EXPECT_TRUE(step.collector.run) << step.collector.name;
  }
  // The owner test guards exactly the collectors that attach to the JVM.
  std::vector<std::string> guarded;
  for (const auto& row : map) {
    for (const CollectorStep& step : row.steps) {
      if (step.owner_test) guarded.push_back(String(row.option) + ":" + step.collector.name);
    }
  }
  EXPECT_EQ(guarded,
            (std::vector<std::string>{
                "heapdump:GetAvailableFeatures", "heapdump:TakeHeapDump", "threaddump:GetAvailableFeatures",
                "threaddump:TakeThreadDump", "sysprops:PerfCounterProperties", "sysprops:JVMProperties",
                "memory:GetAvailableFeatures", "memory:JVMMemoryUsage", "memory:JVMNativeMemory",
                "memory:JcmdGCClassStats", "memory:JcmdGCClassHistogram", "memory:JcmdVMClassloaderStats"}));
}

// On a full disk the real collectors that write are errors with the write error, never "done".
TEST(CollectionRunFullDiskTest, CollectorsThatCannotWriteAreErrors) {
  testing::SmallFilesystem small(64 * 1024);
  if (!small.mounted()) GTEST_SKIP() << small.reason();
  small.Fill();
  discovery::VornProcess vp;
  vp.Pid = 4711;
  testing::LogCapture log;
  EXPECT_TRUE(extractInformation(collectors::Context(testing::RealParts()), small.str(), vp, {}, "").ok());
  for (const char* name : {"SaveVornProcess", "OSInfo"}) {
    EXPECT_FALSE(log.Contains(std::string(name) + " done.")) << log.Text();
    bool reported = false;
    for (const std::string& line : log.lines()) {
      reported |=
          strings::Contains(line, std::string(name) + " error: Error written file " + small.str() + "/") &&
          strings::Contains(line, "No space left on device");
    }
    EXPECT_TRUE(reported) << name << "\n" << log.Text();
  }
  EXPECT_TRUE(log.Contains("can't write the run record, Error written file " + small.str() + "/options.txt"))
      << log.Text();
}

TEST(RunRecordTest, UnwritableFolderIsLoggedAtDebugLevel) {
  RunOnceRegistry ran;
  ran.Add("collectors.OSInfo");
  testing::LogCapture log;
  writeRanCollectors(ran, "/nonexistent/folder");
  EXPECT_TRUE(log.Contains("Error written file /nonexistent/folder/options.txt")) << log.Text();
}

}  // namespace
}  // namespace gleaner::collection
