/*
 * Tests Profiler::Run's capture loop without real time or real sampling. CaptureLoop builds a
 * Profiler whose clock is a FakeClock, whose compose hook calls a FakeSampler, and whose console
 * writes into a Console, then runs Run on a thread of its own. The test moves the clock one period
 * at a time with Tick and waits for a capture to start. Each capture stays blocked in
 * FakeSampler::Compose until the test releases it or Run stops it through the stop token. Checks
 * cover the console text, with one "." for each started capture and one "|" for each indexed
 * result. They also cover the snapshots.txt index lines, the cpu_ snapshot files, file modes,
 * refusals and compactDuration formatting.
 */
#include "profiler/profiler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "base/strings.h"
#include "base/timestamp.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "profiler/profiler_config.h"
#include "testing/fake_clock.h"
#include "testing/log_capture.h"
#include "testing/small_filesystem.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"
#include "testing/umask.h"

namespace gleaner::profiler {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Every wait in these tests is bounded by this value, so a loop that never does what a test
// expects makes the test fail instead of hang.
constexpr auto kBound = 10s;  // longest wait for something that should happen at once

// What the loop writes to the console, readable while the loop runs.
class Console {
 public:
  // All appends happen under the mutex, and notify_all wakes any WaitFor so it can re-count the
  // text.
  void Write(std::string_view text) {
    std::lock_guard lock(mu_);
    text_ += text;
    cv_.notify_all();
  }
  // Waits until the text holds `needle` `times` times.
  bool WaitFor(std::string_view needle, size_t times = 1) {
    std::unique_lock lock(mu_);
    // Returns false if the count is still short after kBound.
    return cv_.wait_for(lock, kBound, [&] { return count(needle) >= times; });
  }
  std::string Text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  // Counts non-overlapping occurrences: after a match the search resumes past its end. For
  // example, "|" in "..||" counts 2, while "aa" in "aaa" counts 1.
  size_t count(std::string_view needle) const {
    size_t n = 0;
    for (size_t pos = text_.find(needle); pos != std::string::npos;
         pos = text_.find(needle, pos + needle.size()))
      ++n;
    return n;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
};

// A sampler whose captures block until the test releases them or the loop stops them. Capture n
// (from 0) gives the text "sample n", or what the test planned for it.
class FakeSampler {
 public:
  Result<collectors::CPUSnapshot> Compose(std::stop_token stop) {
    std::unique_lock lock(mu_);
    // Captures are numbered 0, 1, 2… in call order. The notify lets WaitStarted see the new count.
    int n = started_++;
    cv_.notify_all();
    // This wait, which takes a stop_token, returns the predicate's value. It is false only when
    // Run requests a stop before the test releases capture n. Either way the capture counts as
    // returned.
    bool released = cv_.wait(lock, stop, [&] { return release_all_ || released_.count(n); });
    ++returned_;
    if (!released) return Status::Make(Status::Kind::kInterrupted, "sampling stopped");
    // A planned outcome, whether an error Status or a snapshot carrying an error, replaces the
    // default "sample n" text.
    if (auto it = plan_.find(n); it != plan_.end()) return it->second;
    return collectors::CPUSnapshot{"sample " + std::to_string(n) + "\n", Status::Ok()};
  }
  void Plan(int n, Result<collectors::CPUSnapshot> outcome) {
    std::lock_guard lock(mu_);
    plan_.insert_or_assign(n, std::move(outcome));
  }
  void Release(int n) {
    std::lock_guard lock(mu_);
    released_.insert(n);
    cv_.notify_all();
  }
  void ReleaseAll() {
    std::lock_guard lock(mu_);
    release_all_ = true;
    cv_.notify_all();
  }
  bool WaitStarted(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kBound, [&] { return started_ >= n; });
  }
  int started() {
    std::lock_guard lock(mu_);
    return started_;
  }
  // Captures that have ended (released or stopped).
  int returned() {
    std::lock_guard lock(mu_);
    return returned_;
  }

 private:
  std::mutex mu_;
  // A condition_variable_any is needed because the wait in Compose also takes a stop_token.
  std::condition_variable_any cv_;
  int started_ = 0;
  int returned_ = 0;
  bool release_all_ = false;
  std::set<int> released_;
  std::map<int, Result<collectors::CPUSnapshot>> plan_;
};

// A profiler on a fake clock, sampler and console, run on a thread of its own.
class CaptureLoop {
 public:
  // The lambdas capture this, so a CaptureLoop must stay where it was built while the profiler
  // runs. A count of 0 sets no capture limit, and the prompt then shows no "(max N captures)".
  CaptureLoop(const fs::path& folder, int64_t count, std::chrono::nanoseconds period,
              bool watch_interrupt = false) {
    discovery::VornProcess vp;
    vp.Pid = 4711;
    os.env.clock = &clock;
    CaptureEnv env;
    env.compose = [this](const discovery::VornProcess&, std::stop_token stop) {
      return sampler->Compose(std::move(stop));
    };
    env.console = [this](std::string_view t) { console->Write(t); };
    env.watch_interrupt = watch_interrupt;
    profiler = Profiler::New(os.env, folder.string(), vp, {WithInterval(period), WithCount(count)}, env);
  }
  // Releasing every capture first lets a Run that is still blocked finish, so the join cannot hang
  // when a test stops early on a failed assertion.
  ~CaptureLoop() {
    sampler->ReleaseAll();
    if (runner.joinable()) runner.join();
  }
  void Start() {
    // Run's result is stored only when the thread ends, so read it only after Finish or the
    // destructor has joined.
    runner = std::thread([this] { result = profiler.Run(); });
    // Waiting for the prompt ensures Run has started its loop before the test moves the clock or
    // interrupts it.
    ASSERT_TRUE(console->WaitFor("Ctrl-C to stop"));
  }
  void Finish() {
    runner.join();
    ASSERT_TRUE(result.ok()) << result.status().message();
  }
  // One tick: moves the clock one period on and waits until the capture started.
  void Tick(std::chrono::nanoseconds period) {
    // The started count is read before the clock moves, so the wait needs exactly one new capture
    // caused by this tick.
    int before = sampler->started();
    clock.Advance(period);
    ASSERT_TRUE(sampler->WaitStarted(before + 1));
  }

  testing::FakeClock clock;
  testing::TestEnv os;
  std::shared_ptr<FakeSampler> sampler = std::make_shared<FakeSampler>();
  std::shared_ptr<Console> console = std::make_shared<Console>();
  Profiler profiler;
  std::thread runner;
  // The default is an error, so Finish fails if Run never assigned a result.
  Result<std::string> result = Status::Error("not run");
};

std::vector<std::string> indexLines(const fs::path& folder) {
  std::string text = testing::ReadFile(folder / "snapshots.txt");
  std::vector<std::string> lines;
  for (auto line : strings::Lines(text)) lines.emplace_back(line);
  return lines;
}

// Sorted, so listings can be compared without depending on directory order.
std::vector<std::string> snapshotFiles(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename().string().starts_with("cpu_")) names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// "cpu,<file>,<local>,<utc>" for a capture that started `offset` after the fake clock's start.
std::string cpuLine(std::chrono::seconds offset) {
  auto t = testing::FakeClock::DefaultStart() + offset;
  // The file name and utc_time use the UTC compact form (second argument true), and local_time
  // uses the local form.
  return fmt::format("cpu,cpu_4711.txt_{}.txt,{},{}", CompactTimestamp(t, true), CompactTimestamp(t),
                     CompactTimestamp(t, true));
}

// Three ticks of 5 s start captures at 5 s, 10 s and 15 s. Releasing them all up front gives ".|"
// for each, and Run returns the index path. The 10 s file holds "sample 1" because it is the
// second capture, number 1.
TEST(CaptureLoopTest, StopsWhenTheCountIsReached) {
  testing::TempDir dir;
  testing::LogCapture logs;
  {
    CaptureLoop loop(dir.path(), 3, 5s);
    loop.sampler->ReleaseAll();
    loop.Start();
    for (int i = 1; i <= 3; ++i) {
      loop.Tick(5s);
      ASSERT_TRUE(loop.console->WaitFor("|", i));
    }
    loop.Finish();
    EXPECT_EQ(*loop.result, (dir.path() / "snapshots.txt").string());
    EXPECT_EQ(loop.profiler.snapshot_path(), *loop.result);
    EXPECT_EQ(loop.profiler.current_count(), 3);
    EXPECT_EQ(loop.console->Text(), "Ctrl-C to stop (max 3 captures): .|.|.|\n");
  }
  EXPECT_EQ(indexLines(dir.path()), (std::vector<std::string>{"type,file,local_time,utc_time", cpuLine(5s),
                                                              cpuLine(10s), cpuLine(15s)}));
  ASSERT_EQ(snapshotFiles(dir.path()).size(), 3u);
  EXPECT_EQ(testing::ReadFile(dir.path() /
                              ("cpu_4711.txt_" +
                               CompactTimestamp(testing::FakeClock::DefaultStart() + 10s, true) + ".txt")),
            "sample 1\n");
  EXPECT_TRUE(logs.Contains("Gathering 3 CPU captures every 5s"));
  EXPECT_TRUE(logs.Contains("Stop CPU collection."));
}

// With no tick, no capture starts. The index holds only its header, and the log line has no count
// because the count is 0.
TEST(CaptureLoopTest, InterruptBeforeTheFirstTickCapturesNothing) {
  testing::TempDir dir;
  testing::LogCapture logs;
  {
    CaptureLoop loop(dir.path(), 0, 5s);
    loop.Start();
    loop.profiler.Interrupt();
    loop.Finish();
    EXPECT_EQ(loop.console->Text(), "Ctrl-C to stop: \n");
    EXPECT_EQ(loop.sampler->started(), 0);
  }
  EXPECT_EQ(indexLines(dir.path()), std::vector<std::string>{"type,file,local_time,utc_time"});
  EXPECT_TRUE(logs.Contains("Gathering CPU captures every 5s"));
}

// With watch_interrupt on, a raised interrupt ends Run the same way Profiler::Interrupt does.
TEST(CaptureLoopTest, CtrlCEndsTheLoop) {
  testing::TempDir dir;
  CaptureLoop loop(dir.path(), 0, 1s, /*watch_interrupt=*/true);
  loop.Start();
  platform::RaiseInterrupt();
  loop.Finish();
  EXPECT_EQ(indexLines(dir.path()), std::vector<std::string>{"type,file,local_time,utc_time"});
}

// Both captures stay blocked until Interrupt stops them through their stop tokens. returned()
// equal to 2 shows both ended, and neither left a file or an index line.
TEST(CaptureLoopTest, InterruptDuringCapturesAbandonsThem) {
  testing::TempDir dir;
  {
    CaptureLoop loop(dir.path(), 0, 5s);
    loop.Start();
    loop.Tick(5s);
    loop.Tick(5s);
    loop.profiler.Interrupt();
    loop.Finish();  // the two captures were stopped and joined, not released
    EXPECT_EQ(loop.console->Text(), "Ctrl-C to stop: ..\n");
    EXPECT_EQ(loop.sampler->returned(), 2);
  }
  EXPECT_EQ(indexLines(dir.path()), std::vector<std::string>{"type,file,local_time,utc_time"});
  EXPECT_TRUE(snapshotFiles(dir.path()).empty());
}

// No capture outlives Run: the one still running at Ctrl-C has ended, stopped, when Run returns,
// with nothing released by the test.
TEST(CaptureLoopTest, RunEndsItsAbandonedCapturesBeforeItReturns) {
  testing::TempDir dir;
  CaptureLoop loop(dir.path(), 0, 5s);
  loop.Start();
  loop.Tick(5s);
  loop.profiler.Interrupt();
  loop.Finish();
  EXPECT_EQ(loop.sampler->started(), 1);
  EXPECT_EQ(loop.sampler->returned(), 1);
  EXPECT_TRUE(snapshotFiles(dir.path()).empty());
}

// With a 1 s period and count 3, ticks start captures 0, 1 and 2 at 1 s, 2 s and 3 s. After the
// third the timer stops, so the extra 5 s starts nothing. Releasing 1, then 2, then 0 indexes them
// in that finish order: 2 s, 3 s, 1 s.
TEST(CaptureLoopTest, DrainsOverlappingCapturesWhenTheCountIsReached) {
  testing::TempDir dir;
  {
    CaptureLoop loop(dir.path(), 3, 1s);
    loop.Start();
    for (int i = 0; i < 3; ++i) loop.Tick(1s);
    // The timer stopped at the third tick: more time brings no capture.
    loop.clock.Advance(5s);
    loop.sampler->Release(1);
    ASSERT_TRUE(loop.console->WaitFor("|"));
    loop.sampler->Release(2);
    ASSERT_TRUE(loop.console->WaitFor("|", 2));
    loop.sampler->Release(0);
    loop.Finish();  // ends with the last result of the three
    EXPECT_EQ(loop.console->Text(), "Ctrl-C to stop (max 3 captures): ...|||\n");
    EXPECT_EQ(loop.sampler->started(), 3);
  }
  EXPECT_EQ(indexLines(dir.path()), (std::vector<std::string>{"type,file,local_time,utc_time", cpuLine(2s),
                                                              cpuLine(3s), cpuLine(1s)}));
  EXPECT_EQ(snapshotFiles(dir.path()).size(), 3u);
}

// Capture 0 is indexed at 1 s. The interrupt then stops capture 1 before it is released, so only
// one line and one file remain.
TEST(CaptureLoopTest, InterruptWhileDrainingAbandonsTheRest) {
  testing::TempDir dir;
  {
    CaptureLoop loop(dir.path(), 2, 1s);
    loop.Start();
    loop.Tick(1s);
    loop.Tick(1s);
    loop.sampler->Release(0);
    ASSERT_TRUE(loop.console->WaitFor("|"));
    loop.profiler.Interrupt();
    loop.Finish();
    EXPECT_EQ(loop.console->Text(), "Ctrl-C to stop (max 2 captures): ..|\n");
    EXPECT_EQ(loop.sampler->returned(), 2);
  }
  EXPECT_EQ(indexLines(dir.path()), (std::vector<std::string>{"type,file,local_time,utc_time", cpuLine(1s)}));
  EXPECT_EQ(snapshotFiles(dir.path()).size(), 1u);
}

// Each capture writes a file named after its own start time, so two running at once never share a
// file. No unsuffixed cpu_4711.txt is left behind.
TEST(CaptureLoopTest, OverlappingCapturesWriteTheirOwnFiles) {
  testing::TempDir dir;
  CaptureLoop loop(dir.path(), 0, 1s);
  loop.Start();
  loop.Tick(1s);
  loop.Tick(1s);
  loop.sampler->Release(1);
  ASSERT_TRUE(loop.console->WaitFor("|"));
  loop.sampler->Release(0);
  ASSERT_TRUE(loop.console->WaitFor("|", 2));
  loop.profiler.Interrupt();
  loop.Finish();
  EXPECT_EQ(loop.console->Text(), "Ctrl-C to stop: ..||\n");
  // Results are indexed as they finish: the later capture first.
  EXPECT_EQ(indexLines(dir.path()),
            (std::vector<std::string>{"type,file,local_time,utc_time", cpuLine(2s), cpuLine(1s)}));
  auto first = dir.path() /
               ("cpu_4711.txt_" + CompactTimestamp(testing::FakeClock::DefaultStart() + 1s, true) + ".txt");
  auto second = dir.path() /
                ("cpu_4711.txt_" + CompactTimestamp(testing::FakeClock::DefaultStart() + 2s, true) + ".txt");
  EXPECT_EQ(testing::ReadFile(first), "sample 0\n");
  EXPECT_EQ(testing::ReadFile(second), "sample 1\n");
  EXPECT_FALSE(fs::exists(dir.path() / "cpu_4711.txt"));
}

TEST(CaptureLoopTest, FailedCapturesAreShownAndNotIndexed) {
  testing::TempDir dir;
  testing::LogCapture logs;
  {
    CaptureLoop loop(dir.path(), 3, 5s);
    // Capture 1 fails outright, and capture 2 returns text together with an error. Both print
    // ".ERROR\n" instead of "|" and are logged, but neither is indexed.
    loop.sampler->Plan(1, Status::Error("can't get process pid 4711, process not found"));
    loop.sampler->Plan(
        2, collectors::CPUSnapshot{"PID 4711 TOTAL CPU 0.0 %\n",
                                   Status::Error("can't get cpu by thread, error jstack failed")});
    loop.sampler->ReleaseAll();
    loop.Start();
    loop.Tick(5s);
    ASSERT_TRUE(loop.console->WaitFor("|"));
    loop.Tick(5s);
    ASSERT_TRUE(loop.console->WaitFor("ERROR\n"));
    loop.Tick(5s);
    loop.Finish();
    EXPECT_EQ(loop.console->Text(), "Ctrl-C to stop (max 3 captures): .|.ERROR\n.ERROR\n\n");
  }
  EXPECT_EQ(indexLines(dir.path()), (std::vector<std::string>{"type,file,local_time,utc_time", cpuLine(5s)}));
  // The capture whose sampler failed after composing still leaves its file.
  EXPECT_EQ(snapshotFiles(dir.path()).size(), 2u);
  EXPECT_TRUE(logs.Contains("can't get process pid 4711, process not found"));
  EXPECT_TRUE(logs.Contains("can't get cpu by thread, error jstack failed"));
}

// The index and the snapshots are private whatever the umask.
TEST(CaptureLoopTest, SnapshotsAndTheIndexArePrivate) {
  testing::TempDir dir;
  // A umask of 0 would leave new files open to all, so the 0600 modes checked below must come from
  // the code itself.
  testing::ScopedUmask open_umask(0);
  {
    CaptureLoop loop(dir.path(), 1, 5s);
    loop.sampler->ReleaseAll();
    loop.Start();
    loop.Tick(5s);
    loop.Finish();
  }
  ASSERT_EQ(snapshotFiles(dir.path()).size(), 1u);
  EXPECT_EQ(platform::Lstat((dir.path() / snapshotFiles(dir.path())[0]).string())->mode, 0600u);
  EXPECT_EQ(platform::Lstat((dir.path() / "snapshots.txt").string())->mode, 0600u);
  ASSERT_TRUE(DefaultConfig().Save((dir.path() / "config.json").string()).ok());
  EXPECT_EQ(platform::Lstat((dir.path() / "config.json").string())->mode, 0600u);
}

// A snapshot that could not be written (a full disk) is an error, never an indexed empty file.
TEST(CaptureLoopTest, ASnapshotThatCannotBeWrittenIsAnErrorAndNotIndexed) {
  testing::SmallFilesystem small(64 * 1024);
  // The test needs a tiny filesystem it can fill. Where one cannot be mounted it is skipped, not
  // failed.
  if (!small.mounted()) GTEST_SKIP() << small.reason();
  // The index replaces a file that holds the last free page: the index fits, the snapshot not.
  std::ofstream(small.str() + "/snapshots.txt") << "x";
  small.Fill();
  testing::LogCapture logs;
  {
    CaptureLoop loop(small.str(), 1, 5s);
    loop.sampler->ReleaseAll();
    loop.Start();
    loop.Tick(5s);
    ASSERT_TRUE(loop.console->WaitFor("ERROR\n"));
    loop.Finish();
  }
  // The failed snapshot is logged with the device error and leaves no line in the index. Only
  // filler and snapshots.txt remain, so no partial cpu_ file survives.
  EXPECT_EQ(indexLines(small.str()), (std::vector<std::string>{"type,file,local_time,utc_time"}));
  EXPECT_TRUE(logs.Contains("Error written file " + small.str() + "/cpu_4711.txt_")) << logs.Text();
  EXPECT_TRUE(logs.Contains(": No space left on device")) << logs.Text();
  EXPECT_EQ(testing::EntryNames(small.str()), (std::vector<std::string>{"filler", "snapshots.txt"}));
}

TEST(CaptureLoopTest, RefusesWhatCannotRun) {
  // A default-constructed Profiler refuses to run.
  EXPECT_EQ(Profiler().Run().status().message(), "CPU Profiler not initiated.");

  testing::TempDir dir;
  testing::FakeClock clock;
  testing::TestEnv os;
  os.env.clock = &clock;
  // A zero interval is refused with a message that mentions the interval.
  auto zero = Profiler::New(os.env, dir.str(), std::nullopt, {WithInterval(0s)}, {.watch_interrupt = false});
  auto refused = zero.Run();
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.status().message().find("interval"), std::string::npos);

  auto console = std::make_shared<Console>();
  // When the folder does not exist, Run fails as soon as it tries to create the index, with a
  // message naming the full snapshots.txt path.
  auto no_folder = Profiler::New(
      os.env, (dir.path() / "missing").string(), std::nullopt, {WithCount(1)},
      {.console = [console](std::string_view t) { console->Write(t); }, .watch_interrupt = false});
  auto failed = no_folder.Run();
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.status().message().starts_with(
      "can't create file " + (dir.path() / "missing" / "snapshots.txt").string() + ", "))
      << failed.status().message();
}

// Durations use h, m and s units, with lower units shown as zeros once a higher one appears: 2h
// gives "2h0m0s" and 60s gives "1m0s". Fractions of a second show as decimal seconds ("1.5s"),
// under one second as "ms", and the sign is kept ("-5s").
TEST(CaptureLoopTest, CompactDurations) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  } cases[] = {
      {5s, "5s"}, {90s, "1m30s"},    {2h, "2h0m0s"}, {1500ms, "1.5s"}, {250ms, "250ms"},
      {0s, "0s"}, {3661s, "1h1m1s"}, {59s, "59s"},   {60s, "1m0s"},    {-5s, "-5s"},
  };
  for (const auto& c : cases) EXPECT_EQ(compactDuration(c.d), c.want) << c.want;
}

}  // namespace
}  // namespace gleaner::profiler
