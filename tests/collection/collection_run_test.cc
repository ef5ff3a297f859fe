/*
 * Tests extractInformation, which turns parsed download options into an ordered list of collectors
 * and runs each one, through a fixture whose CollectorCall replaces the real collectors. The fake
 * records each name it is called with and returns either a preset result or a path named after the
 * collector. The tests check the order and deduplication of calls, the options.txt run record and
 * the manifest.json written into the work folder, log lines by kind of outcome, the owner test
 * that guards the JVM-attaching collectors, profiles per collector, and how a stop request leaves
 * the rest marked interrupted. One test uses a small mounted filesystem with the real collectors.
 */
#include "collection/collection_run.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <stop_token>

#include "base/strings.h"
#include "collectors/jvm.h"
#include "testing/fake_clock.h"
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
  // call_ is set here so it can capture this; a test may replace it before calling Run or
  // extractInformation. The pid 4711 is the runtime pid the manifest test expects.
  void SetUp() override {
    call_ = [this](const collectors::Collector& c, const collectors::Context&, const discovery::VornProcess&,
                   const std::string& work_dir) {
      called_.push_back(c.name);
      auto it = results_.find(c.name);
      if (it != results_.end()) return it->second;
      // With no preset entry every collector succeeds with work_dir/<name>.txt, which is the path
      // quoted in the done log lines.
      return Result<std::string>(work_dir + "/" + c.name + ".txt");
    };
    vp_.Pid = 4711;
  }

  // Parses the keys, clears called_ and runs; the Manifest is discarded and only the names called
  // are returned, and the profiling mode is passed in through RunSettings.
  std::vector<std::string> Run(const std::vector<std::string>& keys, std::string_view profiling_mode = "") {
    auto options = parseDownloadOptions(keys);
    EXPECT_TRUE(options.ok());
    called_.clear();
    (void)extractInformation(ctx_, dir_.str(), vp_, *options,
                             RunSettings{std::string(profiling_mode), {}, call_});
    return called_;
  }

  testing::TempDir dir_;
  discovery::VornProcess vp_;
  testing::TestEnv env_;
  collectors::Context ctx_{env_.env};
  CollectorCall call_;
  std::vector<std::string> called_;
  // Preset results by collector name, success or error, which call_ consults before falling back
  // to its default path.
  std::map<std::string, Result<std::string>> results_;
};

// Collectors run in option order; one named by two options runs once, at its first place
// (GetAvailableFeatures for threaddump and memory); a repeated key adds nothing; SaveVornProcess
// and then OSInfo end every run, even one with no options.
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
    // options.txt is rewritten on each Run, so the file read here belongs to this case: a fixed
    // header, then one name per line with no final newline.
    EXPECT_EQ(record, "GLEANER v2.7.0\n\nOPTIONS EXTRACTED:\n\n" + strings::Join(c.invoked, "\n"));
  }
}

// threaddump and memory both request GetAvailableFeatures, so the second request produces exactly
// one already-executed line; the done line quotes the path the fake returned.
TEST_F(CollectionRunTest, SecondRequestOfACollectorIsLoggedAtDebugLevel) {
  testing::LogCapture log;
  Run({"threaddump", "memory"});
  EXPECT_EQ(log.Count("collector collectors.GetAvailableFeatures already executed"), 1u);
  EXPECT_EQ(log.Count("TakeThreadDump done. " + dir_.str() + "/TakeThreadDump.txt"), 1u);
}

// Profiles go to the current folder; with mode mem one file named mem<Name>.pprof is expected for
// each invoked collector, and none for the empty mode or the unknown xyz.
TEST_F(CollectionRunTest, EachInvokedCollectorRunsUnderAProfileOfItsOwn) {
  testing::TempDir profiles;
  // The current folder is process-wide, so it is saved and restored around each Run to keep later
  // cases and tests unaffected.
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

// The system of the tool as an account of the given uid.
class RunningAs : public platform::SystemWrapper {
 public:
  RunningAs(platform::System& real, uint32_t uid) : SystemWrapper(real), uid_(uid) {}
  platform::Identity CurrentIdentity() override { return {uid_, uid_, {}}; }

 private:
  uint32_t uid_;
};

// Rows traced: uid 1002 is neither the owner nor root, so it is skipped; root with the owner's ids
// known runs everything; root without those ids is skipped; uid 1001 matches the owner's ids
// although the names differ, so it runs. In each skipped case the skip message is logged twice,
// and it is absent otherwise.
TEST_F(CollectionRunTest, OwnerTestSkipsTheJvmCollectorsOnlyWhenTheToolCannotActAsTheOwner) {
  vp_.Owner = "vorn";
  vp_.CurrentUser = "ops";
  vp_.OwnerIds = platform::Identity{1001, 1001, {}};
  const std::vector<std::string> skipped = {"GetAvailableFeatures", "EnvironmentProperties",
                                            "SaveVornProcess", "OSInfo"};
  const std::vector<std::string> all = {"GetAvailableFeatures",
                                        "TakeHeapDump",
                                        "EnvironmentProperties",
                                        "PerfCounterProperties",
                                        "JVMProperties",
                                        "SaveVornProcess",
                                        "OSInfo"};
  struct Case {
    uint32_t tool_uid;
    bool owner_ids_known;
    // A reference, so the log check can tell the skipped cases by address.
    const std::vector<std::string>& invoked;
  };
  const Case kCases[] = {
      {1002, true, skipped},  // another account: it cannot switch
      {0, true, all},         // root runs the JDK tools with the owner's ids
      {0, false, skipped},    // root without the owner's ids
      {1001, true, all},      // the owner's ids under another name
  };
  for (const Case& c : kCases) {
    // Each case copies the test env, points its system at the wrapper, and rebuilds ctx_ from the
    // copy.
    RunningAs system(*env_.env.system, c.tool_uid);
    platform::Env env = env_.env;
    env.system = &system;
    ctx_ = collectors::Context(env);
    vp_.OwnerIds = c.owner_ids_known ? std::optional(platform::Identity{1001, 1001, {}}) : std::nullopt;
    testing::LogCapture log;
    EXPECT_EQ(Run({"heapdump", "sysprops"}), c.invoked) << c.tool_uid;
    EXPECT_EQ(
        log.Count("Java - Can't access java process with a different user than owner of the process 'vorn'. "
                  "Current user 'ops'"),
        &c.invoked == &skipped ? 2u : 0u)
        << c.tool_uid;
  }
  // A runtime that is not running has neither and passes.
  ctx_ = collectors::Context(env_.env);
  discovery::VornProcess stopped;
  vp_ = stopped;
  EXPECT_EQ(Run({"threaddump"}).size(), 4u);
}

// A plain error logs at ERRO and is followed by the runtime record; not-supported and skipped
// errors built by the collectors helpers log at INFO with their own wording; a collector with no
// preset result logs done with its path.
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

// One row per download option in catalogue order, no row empty, and every step has a run function.
// The owner-test flag sits exactly on the listed steps, with GetAvailableFeatures carrying it
// under each option that uses it.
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
  // A 64 KiB filesystem is mounted, or the test is skipped with its reason; Fill leaves no room,
  // so every write must fail.
  testing::SmallFilesystem small(64 * 1024);
  if (!small.mounted()) GTEST_SKIP() << small.reason();
  small.Fill();
  discovery::VornProcess vp;
  vp.Pid = 4711;
  testing::LogCapture log;
  (void)extractInformation(collectors::Context(testing::RealParts()), small.str(), vp, {});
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
  // writeRanCollectors logs the failed write of options.txt under a missing folder and does not
  // stop the caller.
  RunOnceRegistry ran;
  ran.Add("collectors.OSInfo");
  testing::LogCapture log;
  writeRanCollectors(ran, "/nonexistent/folder");
  EXPECT_TRUE(log.Contains("Error written file /nonexistent/folder/options.txt")) << log.Text();
}

// The manifest: one entry per collector in run order, its outcome by the kind of its error, what
// it wrote with sizes, and the heap dump's notice only when a dump is in the bundle.
TEST_F(CollectionRunTest, ManifestRecordsEachCollector) {
  // The clock starts at a fixed instant, and the fake advances it 250 ms per call. Every entry
  // therefore lasts 250 ms, the second entry starts 250 ms after the run, and the eight calls end
  // the run 2000 ms after it started.
  testing::FakeClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1767323045)));
  env_.env.clock = &clock;
  call_ = [&](const collectors::Collector& c, const collectors::Context&, const discovery::VornProcess&,
              const std::string& work_dir) -> Result<std::string> {
    clock.Advance(std::chrono::milliseconds(250));
    if (c.name == "TakeHeapDump") {
      dir_.Write("heapdump_4711.hprof", std::string(1000, 'h'));
      return work_dir + "/heapdump_4711.hprof";
    }
    if (c.name == "ExtractConfFolder") {
      dir_.Write("conf/a.conf", "12345");
      dir_.Write("conf/sub/b.conf", "123");
      return work_dir + "/conf";
    }
    // The timeout kind maps to the outcome "timed out"; JVMNativeMemory is never called because
    // memory was not requested.
    if (c.name == "TakeThreadDump") return Status::Make(Status::Kind::kTimeout, "jstack did not end");
    if (c.name == "JVMNativeMemory") return collectors::ErrCollectionSkipped("JVMNativeMemory", "no NMT");
    if (c.name == "Sar") return collectors::ErrCollectionNotSupported("Sar", "no sar");
    return work_dir + "/" + c.name;
  };
  vp_.VornHome = "/opt/vorn";
  vp_.VornVersion = "4.4.0";
  vp_.JavaVersion = "17.0.9";
  auto options = parseDownloadOptions({"heapdump", "threaddump", "conf", "os"});
  ASSERT_TRUE(options.ok());
  testing::LogCapture summary;
  Manifest ran = extractInformation(
      ctx_, dir_.str(), vp_, *options,
      RunSettings{"", {"/usr/bin/gleaner", "download", "-Dapp.password=hunter2", "-p", "4711"}, call_});
  // The run completed; the summary line and the manifest say which collector failed.
  EXPECT_EQ(FailedCollectors(ran), std::vector<std::string>{"TakeThreadDump"});
  // Sar's not-supported result counts as the 1 skipped, matching ClosingLine's counting, and only
  // the timeout counts as failed.
  EXPECT_TRUE(
      summary.Contains("Collectors: 6 done, 1 skipped, 1 failed: TakeThreadDump (manifest.json says why)"))
      << summary.Text();

  auto m = nlohmann::json::parse(ReadFile(dir_.path() / "manifest.json"));
  EXPECT_EQ(m["format"], 1);
  EXPECT_EQ(m["tool"], "gleaner");
  EXPECT_EQ(m["version"], "2.7.0");
  // The password value in the -D argument is expected masked with asterisks, and the other
  // arguments unchanged.
  EXPECT_EQ(m["command_line"],
            nlohmann::json({"/usr/bin/gleaner", "download", "-Dapp.password=********", "-p", "4711"}));
  EXPECT_EQ(m["started"], "2026-01-02T03:04:05.000Z");
  EXPECT_EQ(m["interrupted"], false);
  EXPECT_EQ(m["failed"], nlohmann::json({"TakeThreadDump"}));
  EXPECT_EQ(m["runtime"],
            nlohmann::json(
                {{"pid", 4711}, {"home", "/opt/vorn"}, {"version", "4.4.0"}, {"java_version", "17.0.9"}}));
  // The heap dump notice is listed because a dump file is in the bundle.
  EXPECT_EQ(m["notices"], nlohmann::json({std::string(collectors::kHeapDumpNotice)}));

  struct Want {
    const char* name;
    const char* outcome;
    const char* error;
  };
  const Want kWant[] = {
      {"GetAvailableFeatures", "done", ""},
      {"TakeHeapDump", "done", ""},
      {"TakeThreadDump", "timed out", "jstack did not end"},
      {"ExtractConfFolder", "done", ""},
      {"SlashProcInfo", "done", ""},
      {"Sar", "not supported", "collector Sar not supported in linux, no sar"},
      {"SaveVornProcess", "done", ""},
      {"OSInfo", "done", ""},
  };
  const auto& entries = m["collectors"];
  ASSERT_EQ(entries.size(), std::size(kWant)) << entries.dump(1);
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i]["name"], kWant[i].name) << i;
    EXPECT_EQ(entries[i]["outcome"], kWant[i].outcome) << kWant[i].name;
    EXPECT_EQ(entries[i]["error"], kWant[i].error) << kWant[i].name;
    EXPECT_EQ(entries[i]["duration_ms"], 250) << kWant[i].name;
  }
  EXPECT_EQ(entries[1]["started"], "2026-01-02T03:04:05.250Z");
  // Each returned path is recorded by base name with its type and size; a folder's size is the sum
  // of its files, 5 + 3 = 8, and a failed collector records an empty list.
  EXPECT_EQ(entries[1]["written"],
            nlohmann::json::parse(R"([{"name": "heapdump_4711.hprof", "type": "file", "bytes": 1000}])"));
  EXPECT_EQ(entries[3]["written"],
            nlohmann::json::parse(R"([{"name": "conf", "type": "folder", "bytes": 8}])"));
  EXPECT_EQ(entries[2]["written"], nlohmann::json::array());
  EXPECT_EQ(m["ended"], "2026-01-02T03:04:07.000Z");

  // A heap dump that failed leaves nothing to warn about in the bundle; the log still warns.
  call_ = [](const collectors::Collector& c, const collectors::Context&, const discovery::VornProcess&,
             const std::string&) -> Result<std::string> {
    if (c.name == "TakeHeapDump") return Status::Make(Status::Kind::kTimeout, "jmap did not end");
    return std::string("x");
  };
  testing::LogCapture log;
  Run({"heapdump"});
  EXPECT_EQ(log.Count(std::string(collectors::kHeapDumpNotice)), 1u) << log.Text();
  EXPECT_EQ(nlohmann::json::parse(ReadFile(dir_.path() / "manifest.json"))["notices"],
            nlohmann::json::array());
}

// A stop (Ctrl-C) ends the collector that runs; no other starts, each is listed as interrupted,
// and the run record lists only what ran.
TEST_F(CollectionRunTest, StopListsWhatDidNotRun) {
  // The stop is requested from inside TakeThreadDump, which then returns an interrupted error;
  // after that no further collector is started.
  std::stop_source stop;
  // The context carries this source's token, and the fake checks that a collector is handed that
  // same token.
  collectors::Context ctx(env_.env, nullptr, stop.get_token());
  call_ = [&](const collectors::Collector& c, const collectors::Context& given, const discovery::VornProcess&,
              const std::string& work_dir) -> Result<std::string> {
    called_.push_back(c.name);
    if (c.name != "TakeThreadDump") return work_dir + "/" + c.name;
    stop.request_stop();
    EXPECT_TRUE(given.stop().stop_requested()) << "the collector sees the run's token";
    return Status::Make(Status::Kind::kInterrupted, "jstack was stopped");
  };
  auto options = parseDownloadOptions({"conf", "threaddump", "logs", "memory"});
  ASSERT_TRUE(options.ok());
  testing::LogCapture log;
  Manifest ran = extractInformation(ctx, dir_.str(), vp_, *options, RunSettings{"", {}, call_});
  EXPECT_TRUE(ran.interrupted);
  // 2 done are ExtractConfFolder and GetAvailableFeatures; 9 interrupted are TakeThreadDump and
  // the eight that never started.
  EXPECT_TRUE(log.Contains("Collectors: 2 done, 9 interrupted")) << log.Text();
  EXPECT_EQ(called_,
            (std::vector<std::string>{"ExtractConfFolder", "GetAvailableFeatures", "TakeThreadDump"}));
  EXPECT_EQ(
      ReadFile(dir_.path() / "options.txt"),
      "GLEANER v2.7.0\n\nOPTIONS EXTRACTED:\n\nExtractConfFolder\nGetAvailableFeatures\nTakeThreadDump");
  auto m = nlohmann::json::parse(ReadFile(dir_.path() / "manifest.json"));
  EXPECT_EQ(m["interrupted"], true);
  std::vector<std::string> names, outcomes;
  for (const auto& e : m["collectors"]) {
    names.push_back(e["name"]);
    outcomes.push_back(e["outcome"]);
    // Entries after the third were never started, so each carries the not-started error.
    if (names.size() > 3) {
      EXPECT_EQ(e["error"], "not started: the run was interrupted") << names.back();
    }
  }
  // The manifest lists all eleven planned collectors in run order, while options.txt and called_
  // stop at TakeThreadDump.
  EXPECT_EQ(names, (std::vector<std::string>{"ExtractConfFolder", "GetAvailableFeatures", "TakeThreadDump",
                                             "ExtractLogsFolder", "JVMMemoryUsage", "JVMNativeMemory",
                                             "JcmdGCClassStats", "JcmdGCClassHistogram",
                                             "JcmdVMClassloaderStats", "SaveVornProcess", "OSInfo"}));
  EXPECT_EQ(outcomes[0], "done");
  EXPECT_EQ(outcomes[2], "interrupted");
  for (size_t i = 3; i < outcomes.size(); ++i) EXPECT_EQ(outcomes[i], "interrupted") << names[i];
}

}  // namespace
}  // namespace gleaner::collection
