/*
 * Tests how the profiler builds a report from a profile folder, end to end. ProfileFolder writes
 * synthetic CPU snapshot files and an index ("snapshots.txt"), and snapshotText renders each
 * thread's name, state, frames and optional CPU share into the sampler's text layout. A fresh
 * Profiler is pointed at that index, and the tests check the returned ProfileReport and the
 * consolidated_data.csv it writes beside the snapshots. The cases cover the normal model and CSV,
 * malformed or repeated index lines, names outside the folder, non-regular files, size and thread
 * bounds, formula-like names, and SaveToCSV on a report built by hand.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>

#include "base/settings.h"
#include "base/strings.h"
#include "csv/csv_reader.h"
#include "profiler/consolidated_csv.h"
#include "profiler/profiler.h"
#include "profiler/thread_name.h"
#include "report/aggregation.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"
#include "testing/time_zone.h"
#include "threaddump/cpu_snapshot.h"

namespace gleaner::profiler {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One thread of a synthetic dump; the defaults describe a runnable thread with a single frame and
// no CPU share.
struct DumpThread {
  std::string name;
  int64_t id;  // the operating-system thread id (nid)
  std::string state = "RUNNABLE";
  std::vector<std::string> frames = {"java.lang.Thread.run(Thread.java:750)"};
  std::optional<double> share;  // absent: the thread line carries a dash
};

// A CPU snapshot file as the sampler writes it, holding a JDK 8 style dump of `threads`.
std::string snapshotText(const std::vector<DumpThread>& threads, double total = 12.5) {
  // Header with the total to one decimal, e.g. total 12.5 gives "PID 4711 TOTAL CPU 12.5 %" after
  // a leading blank line.
  std::string text = fmt::format("\nPID 4711 TOTAL CPU {:.1f} %\n", total);
  for (const auto& t : threads) {
    if (t.share) {
      // The id appears in decimal and as hex padded to two digits, e.g. id 7 with share 12.5 gives
      // "Thread ID 7 0x07 CPU 12.5 % - RUNNABLE - name".
      text += fmt::format("Thread ID {} 0x{:02x} CPU {:.1f} % - {} - {}\n", t.id, t.id, *t.share, t.state,
                          t.name);
    } else {
      // With no share the CPU field is a dash; in the tests such a thread gets 0 in the CSV's
      // thread CPU column, and a folder of only such threads gives hasCPUByThread false.
      text += fmt::format("Thread ID {} 0x{:02x} CPU - % - {} - {}\n", t.id, t.id, t.state, t.name);
    }
  }
  // Separates the CPU table from the thread dump that follows it.
  text +=
      "\nThread Dump:\n2021-06-01 10:15:00\nFull thread dump Java HotSpot(TM) 64-Bit Server VM (25.301-b09 "
      "mixed mode):\n\n";
  // n numbers the dump entries from 1 and also fills the tid. The nid repeats the thread's id in
  // hex, e.g. id 0x1a2b gives nid=0x1a2b, the same id its CPU line carries.
  int n = 1;
  for (const auto& t : threads) {
    // The tid is n in hex, zero-padded to five digits after the fixed prefix.
    text += fmt::format("\"{}\" #{} prio=5 os_prio=0 tid=0x00007f00000{:05x} nid=0x{:x} runnable [0x0]\n",
                        t.name, n, n, t.id);
    text += "   java.lang.Thread.State: " + t.state + "\n";
    // Each frame becomes a tab-indented "at" line; BuildsTheModelAndTheCsv expects exactly this
    // text, "\tat x.Y.z(Y.java:2)", as a stored stack.
    for (const auto& f : t.frames) text += "\tat " + f + "\n";
    text += "\n";
    ++n;
  }
  // Trailer after the dump, as the sampler ends its files.
  text += "\nprocess output:\nInterval Time=3s\n";
  return text;
}

// A profile folder with its index; the header line comes first.
class ProfileFolder {
 public:
  // Writes the snapshot and appends a "cpu" index line whose two time columns both hold
  // local_time. The expected sample times are read from that text, e.g. "20210601T101510" becomes
  // at(10, 15, 10).
  void Snapshot(const std::string& name, const std::string& local_time, const std::string& text) {
    dir_.Write(name, text);
    Line(fmt::format("cpu,{},{},{}", name, local_time, local_time));
  }
  // Writes a facts file with the fixed pid 4711 and the given version, and indexes it as "vorn".
  // BuildsTheModelAndTheCsv expects these fields back in rep.Runtime.
  void Vorn(const std::string& version) {
    dir_.Write("vorn_process_4711.txt", "process_id=4711\nvorn_home=/opt/vorn\nvorn_version=" + version +
                                            "\njava_exec=/usr/bin/java\njava_version=17.0.15\nnum_apps=2\n");
    Line("vorn,vorn_process_4711.txt,20210601T120000,20210601T100000");
  }
  // Appends raw text, so tests can add malformed or hostile lines. Lines keep the order of the
  // calls, after the header.
  void Line(const std::string& line) { index_ += line + "\n"; }

  // Builds from the index exactly as this folder wrote it.
  Result<std::shared_ptr<const ProfileReport>> Build() { return BuildFrom("snapshots.txt"); }
  // Writes the index as "snapshots.txt" but builds from the index named `index` (a test may have
  // put something else there). A build blocked for a minute (on a FIFO) fails the test: the FIFOs
  // of the folder are then opened and closed, which ends the blocked read.
  Result<std::shared_ptr<const ProfileReport>> BuildFrom(const std::string& index) {
    // The index file is rewritten from index_ on every build, so every line added before the call
    // takes effect.
    WriteIndex();
    // A new Profiler for each build. It is kept in profiler_ so a test can compare
    // profiler().report() with the returned report.
    profiler_ = Profiler::New(testing::RealParts(), dir_.str(), std::nullopt,
                              {WithSnapshotPath((dir_.path() / index).string())});
    // Runs the build on another thread so a read blocked on a FIFO can be noticed here instead of
    // hanging the whole run.
    auto build = std::async(std::launch::async, [this] { return profiler_.BuildReport(); });
    if (build.wait_for(60s) == std::future_status::timeout) {
      ADD_FAILURE() << "the report builder blocked";
      for (const auto& e : fs::directory_iterator(dir_.path())) {
        if (!e.is_fifo()) continue;
        // O_RDWR does not wait for a peer to open the FIFO, and O_NONBLOCK keeps this loop itself
        // from blocking.
        int fd = ::open(e.path().c_str(), O_RDWR | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      }
    }
    // Waits for the build to end and returns its result.
    return build.get();
  }
  // Returns the index's path, which LongIndexLinesAreSkippedAndHugeIndexesCut uses to append to
  // the index directly.
  fs::path WriteIndex() const { return dir_.Write("snapshots.txt", index_); }
  const fs::path& path() const { return dir_.path(); }
  testing::TempDir& dir() { return dir_; }
  // The CSV the build writes, at a fixed name in the folder.
  std::string Csv() const { return testing::ReadFile(dir_.path() / "consolidated_data.csv"); }
  Profiler& profiler() { return profiler_; }

 private:
  // Temporary folder holding the index, the snapshots and the CSV.
  testing::TempDir dir_;
  // The index always starts with its four-column header; Line and Snapshot append after it.
  std::string index_ = "type,file,local_time,utc_time\n";
  // Default-constructed until the first BuildFrom replaces it.
  Profiler profiler_;
};

// A UTC time point on 2021-06-01: sys_days of the date plus the given hours, minutes and seconds,
// e.g. at(10, 15, 10) is 10:15:10 that day.
SampleTime at(int hour, int minute, int second) {
  using namespace std::chrono;
  return sys_days{year{2021} / 6 / 1} + hours{hour} + minutes{minute} + seconds{second};
}

// The twelve column names every non-empty CSV starts with.
const char* kCsvHeader =
    "Timestamp (UTC),Total Threads,CPU %,TID,NID,Thread Name,App Name,Flow Name,Pool Name,Status,Thread CPU "
    "%,"
    "Stack Hash\n";

// Zero or one sample is not an error: the build succeeds with a null report, logs the count and
// writes no CSV.
TEST(BuildReportTest, TooFewSamplesGiveNoReport) {
  for (int samples : {0, 1}) {
    ProfileFolder folder;
    // With samples == 0 the index holds only its header.
    if (samples) folder.Snapshot("cpu_1.txt", "20210601T101500", snapshotText({{"main", 1}}));
    testing::LogCapture logs;
    auto rep = folder.Build();
    ASSERT_TRUE(rep.ok()) << rep.status().message();
    EXPECT_EQ(*rep, nullptr);
    EXPECT_EQ(folder.profiler().report(), nullptr);
    EXPECT_TRUE(logs.Contains(fmt::format("Can't generate report with {} samples. Skipping.", samples)));
    EXPECT_FALSE(fs::exists(folder.path() / "consolidated_data.csv"));
  }
}

TEST(BuildReportTest, BuildsTheModelAndTheCsv) {
  // Sample times are the capture's wall-clock readings: the zone of the machine that builds the
  // report never shifts them.
  testing::ScopedTimeZone zone("America/New_York");
  // The facts file supplies the version and runtime fields checked below.
  ProfileFolder folder;
  folder.Vorn("4.3.0");
  std::vector<DumpThread> first = {
      {"[VornRuntime].uber.05: [orders-api].placeOrder.CPU_LITE @7a8b9c",
       0x1a2b,
       "RUNNABLE",
       {"a.B.c(B.java:1)"},
       33.3},
      {"worker, one", 7, "BLOCKED", {"x.Y.z(Y.java:2)"}, 12.5},
      {"pool-3-thread-7", 8, "WAITING", {"x.Y.z(Y.java:2)"}, std::nullopt},
  };
  // The second sample repeats the same threads but changes two shares (100 and 0), so per-sample
  // values can be told apart; the third thread keeps its dash.
  std::vector<DumpThread> second = first;
  second[0].share = 100;
  second[1].share = 0;
  // Index lines in the order captures finished, not in time order.
  folder.Snapshot("cpu_4711.txt_20210601T081510.txt", "20210601T101510", snapshotText(second, 100));
  folder.Snapshot("cpu_4711.txt_20210601T081500.txt", "20210601T101500", snapshotText(first, 12.5));
  // Two hostname lines; the report must take the first.
  folder.dir().Write("os_4711.txt", "hostname=srv01.example.invalid\nos=linux\nhostname=not-this-one\n");
  folder.Line("os,os_4711.txt,20210601T101600,20210601T081600");

  testing::LogCapture logs;
  auto built = folder.Build();
  ASSERT_TRUE(built.ok()) << built.status().message();
  ASSERT_NE(*built, nullptr);
  const ProfileReport& rep = **built;
  // The profiler keeps the very report it returned.
  EXPECT_EQ(folder.profiler().report().get(), built->get());
  EXPECT_EQ(rep.VornVersion, "4.3.0");
  // Which runtime: from its facts file, and the machine's name from the machine's (first line).
  EXPECT_EQ(rep.Runtime, (RuntimeFacts{"4711", "srv01.example.invalid", "/opt/vorn", "4.3.0", "17.0.15"}));
  EXPECT_EQ(rep.Runtime.Summary(),
            "Runtime pid 4711 | host srv01.example.invalid | home /opt/vorn | version 4.3.0 | Java 17.0.15");
  // Summary leaves out empty fields, so all-empty facts give an empty string and a version alone
  // gives one field.
  EXPECT_EQ(RuntimeFacts{}.Summary(), "");
  EXPECT_EQ((RuntimeFacts{"", "", "", "3.9.1", ""}.Summary()), "Runtime version 3.9.1");
  EXPECT_EQ(rep.TotalSamples, 2);
  // Sorted by time, though the index lists the later sample first.
  EXPECT_EQ(rep.SamplesTimestamps, (std::vector<SampleTime>{at(10, 15, 0), at(10, 15, 10)}));
  EXPECT_EQ(rep.FromTime, at(10, 15, 0));
  // Last time minus first: 10:15:10 - 10:15:00 = 10 s.
  EXPECT_EQ(rep.TotalDuration, 10s);
  EXPECT_EQ(rep.CPUByTimestamp.at(at(10, 15, 10)), 100);
  EXPECT_TRUE(rep.hasCPUByThread);
  EXPECT_EQ(rep.SummaryCounts.at("Total samples / thread dumps"), 2);
  // Three threads in each of two samples: 6.
  EXPECT_EQ(rep.SummaryCounts.at("Total threads analyzed"), 6);
  // The runtime-style name yields app orders-api and flow placeOrder, once per sample.
  EXPECT_EQ(rep.SummaryCounts.at("Count by app: orders-api"), 2);
  EXPECT_EQ(rep.SummaryCounts.at("Count by flow: placeOrder"), 2);
  EXPECT_EQ(rep.SummaryCounts.at("Count by pool: uber"), 2);
  // "pool-3-thread-7" is counted under pool "pool-3-thread", once per sample.
  EXPECT_EQ(rep.SummaryCounts.at("Count by pool: pool-3-thread"), 2);
  // Thread 7 is BLOCKED in both samples, so 2.
  EXPECT_EQ(rep.SummaryCounts.at("Count by status: BLOCKED"), 2);
  // BlockedThreads holds one entry, for thread 7, counted in both samples.
  EXPECT_EQ(rep.BlockedThreads.size(), 1u);
  EXPECT_EQ(rep.BlockedThreads.begin()->second, 2);
  const auto& blocked = rep.SnapshotByTimestamp.at(at(10, 15, 0)).ThreadPerThreadID.at(7);
  // The thread is the same in both samples: the report keeps one record for it.
  EXPECT_EQ(blocked.get(), rep.SnapshotByTimestamp.at(at(10, 15, 10)).ThreadPerThreadID.at(7).get());
  // The blocked and stack maps are keyed by the first 10 characters of the full stack hash.
  EXPECT_EQ(rep.BlockedStackHashes.at(blocked->StackHash.substr(0, 10)), 2);
  // Threads 7 and 8 share one frame, hence one hash, but only thread 7 is blocked, so its count is
  // still 2.
  EXPECT_EQ(rep.StackHashesByID.at(blocked->StackHash.substr(0, 10)),
            std::vector<std::string>{"\tat x.Y.z(Y.java:2)"});
  // The dash-share thread has no entry, leaving 2 of 3 in the first sample.
  EXPECT_EQ(rep.SnapshotByTimestamp.at(at(10, 15, 0)).CPUPerThread.size(), 2u);
  EXPECT_EQ(rep.aggregatedCSVpath, (folder.path() / "consolidated_data.csv").string());
  EXPECT_TRUE(logs.Contains("Finished report aggregation. 2 CPU samples"));

  std::string csv = folder.Csv();
  auto lines = strings::Split(csv, "\n");
  ASSERT_EQ(lines.size(), 8u) << csv;  // header, six rows, and the empty piece after the last line feed
  EXPECT_EQ(lines[0] + "\n", kCsvHeader);
  // Hash of the runtime-style thread, expected in its row below.
  const std::string& h1 = rep.SnapshotByTimestamp.at(at(10, 15, 0)).ThreadPerThreadID.at(0x1a2b)->StackHash;
  // Rows of the earlier sample first; within a sample by thread id.
  EXPECT_EQ(lines[1], "2021-06-01T10:15:00Z,3,12.5,7,0x7,\"worker, one\",,,\"worker, one\",BLOCKED,12.5," +
                          blocked->StackHash);
  // The dash share is written as 0. This thread has the same stack as thread 7, hence the same
  // hash.
  EXPECT_EQ(lines[2], "2021-06-01T10:15:00Z,3,12.5,8,0x8,pool-3-thread-7,,,pool-3-thread,WAITING,0," +
                          blocked->StackHash);
  // 0x1a2b is 6699 in decimal, so this thread sorts after 7 and 8 and ends the first sample.
  EXPECT_EQ(lines[3],
            "2021-06-01T10:15:00Z,3,12.5,6699,0x1a2b,"
            "[VornRuntime].uber.05: [orders-api].placeOrder.CPU_LITE @7a8b9c,orders-api,placeOrder,uber,"
            "RUNNABLE,33.3," +
                h1);
  // The second sample's total CPU is 100, from snapshotText(second, 100).
  EXPECT_TRUE(lines[4].starts_with("2021-06-01T10:15:10Z,3,100,7,")) << lines[4];
  // The last row is thread 0x1a2b in the second sample, with share 100.
  EXPECT_NE(lines[6].find(",RUNNABLE,100,"), std::string::npos) << lines[6];
  EXPECT_EQ(lines[7], "");
}

// No facts file, so the version is empty and name parsing logs that an empty version is not
// covered. No thread has a share.
TEST(BuildReportTest, SnapshotsWithoutSharesAndWithoutVersion) {
  ProfileFolder folder;
  folder.Snapshot("a.txt", "20210601T101500", snapshotText({{"[orders-api].io.worker-3", 5}}));
  folder.Snapshot("b.txt", "20210601T101505", snapshotText({{"[orders-api].io.worker-3", 5}}));
  // Called before the log capture starts; the uncovered-version warning is then expected in this
  // test's logs.
  forgetUncoveredVersionWarnings();
  testing::LogCapture logs;
  auto built = folder.Build();
  ASSERT_TRUE(built.ok() && *built) << built.status().message();
  EXPECT_FALSE((*built)->hasCPUByThread);
  EXPECT_EQ((*built)->VornVersion, "");
  EXPECT_EQ((*built)->Runtime, RuntimeFacts{});
  for (const auto& [label, count] : (*built)->SummaryCounts)
    EXPECT_FALSE(label.starts_with("Count by app")) << label;
  EXPECT_TRUE(logs.Contains("parseThreadName vorn version '' not covered"));
  // This name yields no app, flow or pool, and the missing share is written as 0.
  EXPECT_NE(folder.Csv().find(",0x5,[orders-api].io.worker-3,,,,RUNNABLE,0,"), std::string::npos)
      << folder.Csv();
}

// Both times are kept, but the snapshot map is keyed by time, so one entry remains and the
// duration is 0.
TEST(BuildReportTest, SameTimeTwiceKeepsBothTimesAndOneSnapshot) {
  ProfileFolder folder;
  folder.Snapshot("a.txt", "20210601T101500", snapshotText({{"main", 1}}));
  folder.Snapshot("b.txt", "20210601T101500", snapshotText({{"main", 1}}));
  auto built = folder.Build();
  ASSERT_TRUE(built.ok() && *built);
  EXPECT_EQ((*built)->SamplesTimestamps.size(), 2u);
  EXPECT_EQ((*built)->SnapshotByTimestamp.size(), 1u);
  EXPECT_EQ((*built)->TotalDuration, 0s);
}

TEST(BuildReportTest, ThreadBlockedInThreeSamples) {
  ProfileFolder folder;
  // One thread, BLOCKED in every sample.
  DumpThread t{"stuck", 9, "BLOCKED"};
  for (int i = 0; i < 3; ++i) {
    // The dates run from 20210601 to 20210603, one day apart at the same clock time.
    folder.Snapshot(fmt::format("s{}.txt", i), fmt::format("2021060{}T101500", i + 1), snapshotText({t}));
  }
  auto built = folder.Build();
  ASSERT_TRUE(built.ok() && *built);
  ASSERT_EQ((*built)->BlockedThreads.size(), 1u);
  // One blocked thread, counted once per sample: 3.
  EXPECT_EQ((*built)->BlockedThreads.begin()->second, 3);
}

// A bad line or a snapshot that cannot be read costs that line only: it is passed over with a
// warning, and the report is built from the rest.
TEST(BuildReportTest, BadIndexLinesAndSnapshotsAreSkipped) {
  // Each case adds its lines after two good snapshots, so the report must still count exactly 2
  // samples. With "a,b.txt" the comma splits the file name, and "b.txt" lands in the time field.
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    const char* warning;  // part of the warning
  } cases[] = {
      {"three fields", {"cpu,a.txt,20210601T101500"}, "Snapshot line hasn't 4 fields, skipped: cpu,a.txt,"},
      {"bad time", {"cpu,a.txt,yesterday,20210601T101500"}, "Can't read time yesterday, skipped: "},
      {"impossible date", {"cpu,a.txt,20210231T101500,x"}, "Can't read time 20210231T101500, skipped"},
      // Years far apart would overflow the profile's duration.
      {"year 442", {"cpu,a.txt,04421202T101500,x"}, "Can't read time 04421202T101500, skipped"},
      {"year 9999", {"cpu,a.txt,99991231T235959,x"}, "Can't read time 99991231T235959, skipped"},
      {"comma in the file name", {"cpu,a,b.txt,20210601T101500,20210601T101500"}, "Can't read time b.txt"},
      {"deleted snapshot",
       {"cpu,gone.txt,20210601T101500,x"},
       "gone.txt: No such file or directory: not read"},
      {"damaged snapshot",
       {"cpu,bad.txt,20210601T101500,x"},
       "couldn't find a valid java jstack output: not read, the report goes on without it"},
      {"missing facts file", {"vorn,none.txt,20210601T101500,x"}, "none.txt: No such file or directory: the"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProfileFolder folder;
    folder.Snapshot("a.txt", "20210601T101500", snapshotText({{"main", 1}}));
    folder.Snapshot("b.txt", "20210601T101505", snapshotText({{"main", 1}}));
    // bad.txt exists but holds no valid dump; the damaged-snapshot case names it.
    folder.dir().Write("bad.txt", "PID 4711 TOTAL CPU 1.0 %\nThread Dump:\nnot a dump\n");
    for (const auto& l : c.lines) folder.Line(l);
    testing::LogCapture logs;
    auto built = folder.Build();
    ASSERT_TRUE(built.ok()) << built.status().message();
    ASSERT_NE(*built, nullptr);
    EXPECT_EQ((*built)->TotalSamples, 2);
    EXPECT_TRUE(logs.Contains(c.warning)) << logs.Text();
  }
}

// A crafted folder cannot make the report builder read one file many times or hold more threads
// than its bounds: a name repeated on many lines is read once, and the bounds are named in what
// the tool says.
TEST(BuildReportTest, RepeatedNamesAndThreadBounds) {
  {
    // a.txt is named 1000 more times, and a missing file follows all those repeats.
    ProfileFolder folder;
    folder.Snapshot("a.txt", "20210601T101500", snapshotText({{"main", 1}}));
    folder.Snapshot("b.txt", "20210601T101505", snapshotText({{"main", 1}}));
    for (int i = 0; i < 1000; ++i) folder.Line("cpu,a.txt,20210601T101510,x");
    folder.Line("cpu,gone.txt,20210601T101510,x");
    testing::LogCapture logs;
    auto built = folder.Build();
    ASSERT_TRUE(built.ok() && *built) << built.status().message();
    EXPECT_EQ((*built)->TotalSamples, 2);
    // The first warnings of each kind, then their count: one kind never hides another.
    EXPECT_EQ(logs.Count("Snapshot a.txt is named again in the index, read once"), 10u);
    EXPECT_TRUE(logs.Contains((folder.path() / "snapshots.txt").string() +
                              ": 990 more lines naming a snapshot read already"))
        << logs.Text();
    // The later missing-file warning still appears after the repeats' warnings are cut short.
    EXPECT_TRUE(logs.Contains("gone.txt: No such file or directory: not read")) << logs.Text();
  }
  std::vector<DumpThread> four = {{"t1", 1}, {"t2", 2}, {"t3", 3}, {"t4", 4}};
  // Replaces the two thread bounds, given as setting strings; per the messages below, "0" means no
  // bound.
  auto bounded = [](const char* snapshot, const char* report) {
    settings::Settings s = settings::Defaults();
    s.report_max_snapshot_threads = snapshot;
    s.report_max_threads = report;
    settings::ReplaceForTesting(s);
  };
  {
    // A snapshot of more threads than one may hold is left out, named with its bound.
    bounded("3", "0");
    // a.txt and b.txt hold one thread each; big.txt holds four, over the per-snapshot bound of 3.
    ProfileFolder folder;
    folder.Snapshot("a.txt", "20210601T101500", snapshotText({{"main", 1}}));
    folder.Snapshot("b.txt", "20210601T101505", snapshotText({{"main", 1}}));
    folder.Snapshot("big.txt", "20210601T101510", snapshotText(four));
    testing::LogCapture logs;
    auto built = folder.Build();
    // Defaults are restored before any ASSERT can return early, so the bounds never carry over
    // into later tests.
    settings::ReplaceForTesting(std::nullopt);
    ASSERT_TRUE(built.ok() && *built) << built.status().message();
    EXPECT_EQ((*built)->TotalSamples, 2);
    EXPECT_TRUE(logs.Contains("snapshot " + (folder.path() / "big.txt").string() +
                              " holds 4 threads, more than the 3 a snapshot may hold "
                              "(GLEANER_REPORT_MAX_SNAPSHOT_THREADS sets this bound, 0 for none): not read"))
        << logs.Text();
  }
  {
    // More threads in all than a report may read ends the report, naming the bound.
    bounded("0", "10");
    // Three snapshots of 4 threads: 8 stays within the report bound of 10, and the third makes 12,
    // which fails the whole build.
    ProfileFolder folder;
    for (int i = 0; i < 3; ++i)
      folder.Snapshot(fmt::format("s{}.txt", i), fmt::format("2021060{}T101500", i + 1), snapshotText(four));
    auto built = folder.Build();
    settings::ReplaceForTesting(std::nullopt);
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.status().message(),
              "the snapshots of " + (folder.path() / "snapshots.txt").string() +
                  " hold more than the 10 threads a report may read together (GLEANER_REPORT_MAX_THREADS "
                  "sets this bound, 0 for none)");
  }
}

// Names that a spreadsheet would take for formulas are marked in the CSV, and the report reads its
// own CSV back to the very names the thread dumps hold.
TEST(BuildReportTest, HostileNamesRoundTripThroughTheCsv) {
  // Names that start with formula characters, a tab or a carriage return, or a quote, plus one
  // with quotes and a comma, and a runtime-style name whose app and flow start with '=' and '-'.
  const std::vector<std::string> names = {
      R"(=HYPERLINK("http://x","open"))",
      "+1+2",
      "-2+3",
      "@SUM(A1:A2)",
      "\tcmd|' /C calc'!A0",
      "\rcarriage",
      "'=already marked",
      "'plain quote",
      "-",
      "=",
      "a, \"b\"",
      "[VornRuntime].uber.01: [=cmd()].-flow.CPU_LITE @7a",
      "plain worker",
  };
  ProfileFolder folder;
  folder.Vorn("4.3.0");
  std::vector<DumpThread> threads;
  for (size_t i = 0; i < names.size(); ++i) threads.push_back({names[i], static_cast<int64_t>(i + 1)});
  folder.Snapshot("a.txt", "20210601T101500", snapshotText(threads));
  folder.Snapshot("b.txt", "20210601T101505", snapshotText(threads));
  auto built = folder.Build();
  ASSERT_TRUE(built.ok() && *built) << built.status().message();

  // In the file no text field begins like a formula.
  auto reader = csv::CsvReader::FromText(folder.Csv());
  // The first Read takes the header row.
  ASSERT_TRUE(*reader.Read());  // the header
  while (true) {
    auto more = reader.Read();
    ASSERT_TRUE(more.ok()) << more.status().message();
    if (!*more) break;
    for (int c = 0; c < static_cast<int>(reader.fields().size()); ++c) {
      // Only the columns IsConsolidatedTextColumn picks are checked.
      if (!IsConsolidatedTextColumn(c)) continue;
      std::string_view f = reader.fields()[c];
      // A text field must be empty or start with none of = + - @ tab or carriage return.
      EXPECT_TRUE(f.empty() || std::string_view("=+-@\t\r").find(f.front()) == std::string_view::npos)
          << "column " << c << ": " << f;
    }
  }
  // Read back, every name is the thread's own.
  auto by_name = report::AggregateFromCSV((*built)->aggregatedCSVpath, {kColThreadName}, kColThreadCPU);
  ASSERT_TRUE(by_name.ok()) << by_name.status().message();
  std::set<std::string> read_back;
  for (const auto& g : *by_name) read_back.insert(g.Columns[0]);
  EXPECT_EQ(read_back, std::set<std::string>(names.begin(), names.end()));
  auto by_app =
      report::AggregateFromCSV((*built)->aggregatedCSVpath, {kColAppName, kColFlowName}, kColThreadCPU);
  ASSERT_TRUE(by_app.ok()) << by_app.status().message();
  bool found = false;
  // App and flow parsed from the runtime-style name come back as "=cmd()" and "-flow".
  for (const auto& g : *by_app) found = found || g.Columns == std::vector<std::string>{"=cmd()", "-flow"};
  EXPECT_TRUE(found);
}

TEST(BuildReportTest, LinesNamingFilesOutsideTheFolderAreSkipped) {
  ProfileFolder folder;
  testing::TempDir outside;
  outside.Write("cpu.txt", snapshotText({{"main", 1}}));
  folder.Snapshot("a.txt", "20210601T101500", snapshotText({{"main", 1}}));
  folder.Snapshot("b.txt", "20210601T101505", snapshotText({{"main", 1}}));
  // An absolute path outside the folder, a parent-relative path, a subfolder, "..", and an empty
  // name: each is refused, the subfolder included.
  std::string escapes[] = {(outside.path() / "cpu.txt").string(), "../x/cpu.txt", "sub/cpu.txt", "..", ""};
  for (const auto& name : escapes) folder.Line("cpu," + name + ",20210601T101510,x");
  // A facts line climbing out of the folder makes the sixth refusal.
  folder.Line("vorn,../../etc/passwd,20210601T101510,x");
  // An unknown line type is logged as not recognized rather than refused as outside the folder.
  folder.Line("other,thing,20210601T101510,x");
  testing::LogCapture logs;
  auto built = folder.Build();
  ASSERT_TRUE(built.ok() && *built) << built.status().message();
  EXPECT_EQ((*built)->TotalSamples, 2);
  EXPECT_EQ(logs.Count("names a file outside the profile folder, skipped"), 6u);
  EXPECT_TRUE(logs.Contains("Line not recognized: other,thing,20210601T101510,x"));
}

// Profile folders are handed around: a FIFO, folder, device or link where the index, a snapshot
// or the facts file should be counts as a missing file, and never blocks the reading.
TEST(BuildReportTest, OnlyRegularFilesAreRead) {
  testing::TempDir outside;
  // A real snapshot outside the folder, which the symlink kind points to.
  const fs::path foreign = outside.Write("cpu.txt", snapshotText({{"main", 1}}));
  struct Kind {
    const char* name;
    std::function<bool(const fs::path&)> make;  // false: cannot be made here
  } kinds[] = {
      {"fifo", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
      {"folder", [](const fs::path& p) { return fs::create_directory(p); }},
      {"link out of the folder",
       [&](const fs::path& p) {
         // create_symlink throws on failure instead of returning false.
         fs::create_symlink(foreign, p);
         return true;
       }},
      {"device", [](const fs::path& p) { return ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; }},
  };
  // Where the non-regular file stands: a snapshot named in the index, the facts file, or the index
  // itself.
  enum Role { kSnapshot, kFacts, kIndex };
  for (Role role : {kSnapshot, kFacts, kIndex}) {
    for (const auto& kind : kinds) {
      SCOPED_TRACE(fmt::format("{} as {}", kind.name,
                               role == kSnapshot ? "snapshot"
                               : role == kFacts  ? "facts"
                                                 : "index"));
      ProfileFolder folder;
      folder.Snapshot("a.txt", "20210601T101500", snapshotText({{"main", 1}}));
      folder.Snapshot("b.txt", "20210601T101505", snapshotText({{"main", 1}}));
      // For kIndex no line is added; BuildFrom reads x.txt as the index instead.
      if (role == kSnapshot) folder.Line("cpu,x.txt,20210601T101510,x");
      if (role == kFacts) folder.Line("vorn,x.txt,20210601T101510,x");
      const fs::path hostile = folder.path() / "x.txt";
      // Only making a device node may fail here, for lack of privileges; that kind is then
      // skipped.
      if (!kind.make(hostile)) {
        ASSERT_EQ(std::string(kind.name), "device") << "only a device node needs privileges";
        continue;
      }
      testing::LogCapture logs;
      auto built = folder.BuildFrom(role == kIndex ? "x.txt" : "snapshots.txt");
      // The same refusal for every kind, so a link is not followed even when it points to a
      // regular file.
      const std::string refused = "open " + hostile.string() + ": not a regular file";
      if (role == kIndex) {
        // The index is not passed over like a snapshot: a non-regular index fails the whole build.
        ASSERT_FALSE(built.ok());
        EXPECT_EQ(built.status().message(), refused);
      } else {
        // A snapshot or facts file is passed over: the report comes from the rest.
        ASSERT_TRUE(built.ok() && *built) << built.status().message();
        EXPECT_EQ((*built)->TotalSamples, 2);
        EXPECT_TRUE(logs.Contains(refused)) << logs.Text();
      }
    }
  }
}

TEST(BuildReportTest, OversizeSnapshotIsRefusedUnread) {
  ProfileFolder folder;
  folder.Snapshot("a.txt", "20210601T101500", snapshotText({{"main", 1}}));
  folder.Snapshot("b.txt", "20210601T101505", snapshotText({{"main", 1}}));
  folder.Snapshot("huge.txt", "20210601T101510", snapshotText({{"main", 1}}));
  // Sparse: the size costs no disk, and reading it would cost its size in memory.
  fs::resize_file(folder.path() / "huge.txt", threaddump::kSnapshotMaxBytes + 1);
  testing::LogCapture logs;
  auto built = folder.Build();
  ASSERT_TRUE(built.ok() && *built) << built.status().message();
  EXPECT_EQ((*built)->TotalSamples, 2);
  EXPECT_TRUE(
      logs.Contains(fmt::format("snapshot {} takes {} bytes, more than the 256 MiB a snapshot may take: "
                                "not read, the report goes on without it",
                                (folder.path() / "huge.txt").string(), threaddump::kSnapshotMaxBytes + 1)))
      << logs.Text();
}

TEST(BuildReportTest, LongIndexLinesAreSkippedAndHugeIndexesCut) {
  {
    // A line beyond 64 KiB is passed over; the lines after it still count.
    ProfileFolder folder;
    folder.Snapshot("a.txt", "20210601T101500", snapshotText({{"main", 1}}));
    // A 1 MiB file name makes a line far over 64 KiB; b.txt's line after it must still count.
    folder.Line("cpu," + std::string(1 << 20, 'x') + ",20210601T101501,x");
    folder.Snapshot("b.txt", "20210601T101505", snapshotText({{"main", 1}}));
    testing::LogCapture logs;
    auto built = folder.Build();
    ASSERT_TRUE(built.ok() && *built) << built.status().message();
    EXPECT_EQ((*built)->TotalSamples, 2);
    EXPECT_EQ(logs.Count("snapshots.txt has a line longer than 64 KiB, skipped"), 1u);
  }
  {
    // A 2 GiB line (sparse) is not read into memory, nor read to its end.
    ProfileFolder folder;
    folder.Snapshot("a.txt", "20210601T101500", snapshotText({{"main", 1}}));
    // The index holds a.txt's line; then "cpu," opens a line that a 2 GiB hole extends before its
    // end is appended.
    const fs::path index = folder.WriteIndex();
    {
      std::ofstream out(index, std::ios::binary | std::ios::app);
      out << "cpu,";
    }
    // 2 << 30 bytes is 2 GiB.
    fs::resize_file(index, fs::file_size(index) + (uint64_t{2} << 30));
    std::ofstream(index, std::ios::binary | std::ios::app) << ",20210601T101501,x\n";
    // Built directly, without BuildFrom, because BuildFrom would rewrite the index and drop the
    // hole.
    Profiler p = Profiler::New(testing::RealParts(), folder.path().string(), std::nullopt,
                               {WithSnapshotPath(index.string())});
    testing::LogCapture logs;
    auto built = p.BuildReport();
    ASSERT_TRUE(built.ok()) << built.status().message();
    EXPECT_EQ(*built, nullptr);
    EXPECT_TRUE(logs.Contains(index.string() + " is larger than 64 MiB: the rest of it is not read"))
        << logs.Text();
    // Only a.txt was read before the cut: one sample, so there is no report.
    EXPECT_TRUE(logs.Contains("Can't generate report with 1 samples. Skipping."));
  }
}

TEST(BuildReportTest, ALinkInPlaceOfTheCsvIsReplacedNotFollowed) {
  ProfileFolder folder;
  folder.Snapshot("a.txt", "20210601T101500", snapshotText({{"main", 1}}));
  folder.Snapshot("b.txt", "20210601T101505", snapshotText({{"main", 1}}));
  testing::TempDir outside;
  const fs::path victim = outside.Write("victim.txt", "keep me\n");
  // A link to a file outside the folder stands where the CSV will be written.
  fs::create_symlink(victim, folder.path() / "consolidated_data.csv");
  auto built = folder.Build();
  ASSERT_TRUE(built.ok() && *built) << built.status().message();
  // The target is untouched, and the CSV path is now a regular file with the normal header.
  EXPECT_EQ(testing::ReadFile(victim), "keep me\n");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder.path() / "consolidated_data.csv")));
  EXPECT_TRUE(folder.Csv().starts_with(kCsvHeader));
}

TEST(BuildReportTest, ManySnapshotsAreParsedInParallel) {
  ProfileFolder folder;
  for (int i = 0; i < 120; ++i) {
    // The times run from 10:00:00 to 10:01:59: minute i/60 and second i%60, e.g. i = 77 gives
    // 10:01:17, with share 77.
    folder.Snapshot(fmt::format("s{:03d}.txt", i), fmt::format("20210601T10{:02d}{:02d}", i / 60, i % 60),
                    snapshotText({{"main", 1, "RUNNABLE", {"a.B.c(B.java:1)"}, 1.0 * i}}));
  }
  auto built = folder.Build();
  ASSERT_TRUE(built.ok() && *built);
  const auto& rep = **built;
  ASSERT_EQ(rep.TotalSamples, 120);
  EXPECT_TRUE(std::is_sorted(rep.SamplesTimestamps.begin(), rep.SamplesTimestamps.end()));
  // After sorting, the 78th time is 10:01:17, whose snapshot carries share 77.
  EXPECT_EQ(rep.SnapshotByTimestamp.at(rep.SamplesTimestamps[77]).CPUPerThread.at(1), 77.0);
}

TEST(SaveToCSVTest, QuotesNamesAndFailsWithoutAFolder) {
  testing::TempDir dir;
  ProfileReport rep;
  rep.ProfileFolder = dir.str();
  rep.VornVersion = "4.3.0";
  // Half a second past, written as "10:15:00.5Z" in the CSV.
  SampleTime t = at(10, 15, 0) + 500ms;
  rep.SamplesTimestamps = {t};
  // 0.1 + 0.2 is written as 0.30000000000000004, in the shortest form that reads back as the same
  // double.
  rep.CPUByTimestamp[t] = 0.1 + 0.2;
  cpuSnapshot& snap = rep.SnapshotByTimestamp[t];
  // The CSV takes this field as it stands, though three threads follow.
  snap.TotalThreads = 2;
  for (auto [id, name] :
       {std::pair<int64_t, const char*>{1, "say \"hi\""}, {2, "two\nlines"}, {3, " lead"}}) {
    threaddump::JavaThread th;
    th.Name = name;
    th.NID = fmt::format("0x{:x}", id);
    th.Status = "RUNNABLE";
    snap.ThreadPerThreadID[id] = std::make_shared<threaddump::JavaThread>(th);
  }
  // Small and large shares are written in exponent form (4E-05, 1.2E+06); thread 3 has no share
  // and gets 0. No frames are set, so the stack hash is empty.
  snap.CPUPerThread[1] = 0.00004;
  snap.CPUPerThread[2] = 1.2e6;
  auto path = rep.SaveToCSV();
  ASSERT_TRUE(path.ok()) << path.status().message();
  EXPECT_EQ(testing::ReadFile(*path),
            std::string(kCsvHeader) +
                "2021-06-01T10:15:00.5Z,2,0.30000000000000004,1,0x1,\"say \"\"hi\"\"\",,,"
                "\"say \"\"hi\"\"\",RUNNABLE,4E-05,\n"
                "2021-06-01T10:15:00.5Z,2,0.30000000000000004,2,0x2,\"two\nlines\",,,"
                "\"two\nlines\",RUNNABLE,1.2E+06,\n"
                "2021-06-01T10:15:00.5Z,2,0.30000000000000004,3,0x3,\" lead\",,,\" lead\","
                "RUNNABLE,0,\n");

  // A report with no samples writes an empty file, without even the header.
  ProfileReport empty;
  empty.ProfileFolder = dir.str();
  auto no_rows = empty.SaveToCSV();
  ASSERT_TRUE(no_rows.ok());
  EXPECT_EQ(testing::ReadFile(*no_rows), "");

  testing::LogCapture logs;
  // A folder that does not exist makes SaveToCSV fail and log the CSV path it could not create.
  rep.ProfileFolder = (dir.path() / "gone").string();
  EXPECT_FALSE(rep.SaveToCSV().ok());
  EXPECT_TRUE(
      logs.Contains("Could create csv file " + (dir.path() / "gone" / "consolidated_data.csv").string()));
}

}  // namespace
}  // namespace gleaner::profiler
