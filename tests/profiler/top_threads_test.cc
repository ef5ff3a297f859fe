// The busiest threads of a CPU snapshot and of a profile, and their console table.
#include "profiler/top_threads.h"

#include <gtest/gtest.h>

#include <set>

#include "base/console_text.h"
#include "base/strings.h"
#include "testing/sample_report.h"
#include "testing/temp_dir.h"
#include "threaddump/cpu_snapshot.h"

namespace gleaner::profiler {
namespace {

using testing::SampleThread;

// The sample runtime's JDK 17 dump in a snapshot file with known shares: the two burning threads,
// the lightly burning one, a compiler thread without frames; every other thread at 0.0.
threaddump::CPUSnapshotReading knownSnapshot() {
  std::string dump =
      testing::ReadFile(std::string(GLEANER_FIXTURES_DIR) + "/threaddump/jdk17_sample_runtime.txt");
  auto parsed = threaddump::ParseJStack(dump);
  EXPECT_TRUE(parsed.ok());
  const std::map<int64_t, double> shares = {{0x3d11, 48.7}, {0x3d12, 47.9}, {0x3d13, 2.4}, {0x3cfd, 1.0}};
  threaddump::CPUSnapshotContent c;
  c.pid = 4711;
  c.per_thread = true;
  c.total = 100;
  for (const auto& [tid, t] : parsed->Threads) {
    auto s = shares.find(t.ThreadID);
    c.threads.push_back(
        threaddump::MakeVornThread(t.Name, t.Status, t.ThreadID, s == shares.end() ? 0.0 : s->second));
  }
  threaddump::sortByCPUUsage(c.threads);
  c.jstackOutput = dump;
  return threaddump::ReadCPUSnapshotText(threaddump::FormatCPUSnapshot(c));
}

TEST(BusiestThreadsTest, SnapshotWithKnownShares) {
  auto reading = knownSnapshot();
  auto dump = threaddump::ParseJStack(reading.threadDumpString);
  ASSERT_TRUE(dump.ok());
  // The runtime used 150 % of one core: a thread's CPU is its share of that.
  auto busiest = BusiestInSnapshot(*dump, reading.CPUPerThread, 150, "4.3.0");
  ASSERT_EQ(busiest.size(), 4u);  // threads at 0.0 are not busy
  EXPECT_EQ(
      FormatBusiestThreads(busiest, false, std::nullopt),
      "CPU %  Share %  State          Thread                                                              "
      "App          Flow        Pool                Top frame\n"
      " 73.0     48.7  RUNNABLE       [VornRuntime].uber.01: [orders-api].placeOrder.CPU_LITE @7a8b9c     "
      "orders-api   placeOrder  uber                SampleRuntime.burn(SampleRuntime.java:70)\n"
      " 71.8     47.9  RUNNABLE       [VornRuntime].cpuIntensive.02: [orders-api].score.BLOCKING @1f      "
      "orders-api   score       cpuIntensive        SampleRuntime.burn(SampleRuntime.java:70)\n"
      "  3.6      2.4  TIMED_WAITING  [VornRuntime].cpuLight.03: [billing-app].invoice.CPU_INTENSIVE @2e  "
      "billing-app  invoice     cpuLight            java.lang.Thread.sleep(java.base@17.0.15/Native Method)\n"
      "  1.5      1.0  RUNNABLE       C2 CompilerThread0                                                  "
      "-            -           C2 CompilerThread0  -\n"
      "CPU % of one core, as top counts it; Share % of the CPU time all threads used\n");

  // At most `count`; a version the classification does not cover leaves the columns empty.
  auto two = BusiestInSnapshot(*dump, reading.CPUPerThread, 150, "", 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].name, "[VornRuntime].cpuIntensive.02: [orders-api].score.BLOCKING @1f");
  EXPECT_EQ(two[1].app, "");
  EXPECT_EQ(FormatBusiestThreads({}, false, 80), "No thread used measurable CPU time.\n");
}

// The busiest threads of a runtime as a profile shows them: two threads of one pool whose names
// differ only after their common start, an application name longer than the classification
// columns keep, a frame deep in the runtime, a JDK thread.
std::vector<BusyThread> runtimeThreads() {
  return {
      {99.8, 50.6, 4, "RUNNABLE", "[VornRuntime].uber.01: [orders-api].placeOrder.CPU_LITE @7a8b9c",
       "orders-api", "placeOrder", "uber", "SampleRuntime.burn(SampleRuntime.java:121)"},
      {91.7, 46.5, 4, "RUNNABLE",
       "[VornRuntime].uber.02: [customer-onboarding-api].verifyIdentity.BLOCKING @1f",
       "customer-onboarding-api", "verifyIdentity", "uber",
       "org.vorn.runtime.core.internal.processor.strategy.ProactorStreamProcessingStrategy.process("
       "ProactorStreamProcessingStrategy.java:4341)"},
      {5.3, 2.7, 4, "TIMED_WAITING", "[VornRuntime].cpuLight.03: [billing-app].invoice.CPU_INTENSIVE @2e",
       "billing-app", "invoice", "cpuLight", "java.lang.Thread.sleep(java.base@17.0.15/Native Method)"},
      {1.5, 1.0, 2, "RUNNABLE", "C2 CompilerThread0", "", "", "C2 CompilerThread0", ""},
  };
}

// The cells of `line` under the left-aligned column titled `title` of `header` (empty when the
// table has no such column).
std::string cellUnder(std::string_view header, std::string_view line, std::string_view title) {
  size_t at = header.find(title);
  if (at == std::string_view::npos || at >= line.size()) return "";
  size_t next = header.find_first_not_of(' ', header.find("  ", at));
  std::string_view cell =
      line.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
  while (!cell.empty() && cell.back() == ' ') cell.remove_suffix(1);
  return std::string(cell);
}

// On a terminal the table fits its width: the sample count goes first, then the state, then names,
// frames and classification are cut (the runtime prefix first), and the frame goes last.
TEST(BusiestThreadsTest, FitsTheTerminal) {
  struct Case {
    int width;
    bool with_samples;
    std::vector<std::string> columns;  // the header's titles
    bool names_whole;
  } cases[] = {
      {200, true, {"CPU %", "Share %", "Thread", "App", "Flow", "Pool", "Top frame"}, false},
      {200, false, {"CPU %", "Share %", "Thread", "App", "Flow", "Pool", "Top frame"}, false},
      {120, true, {"CPU %", "Share %", "Thread", "App", "Flow", "Pool", "Top frame"}, false},
      {80, true, {"CPU %", "Share %", "Thread", "App", "Flow", "Pool"}, false},
      {80, false, {"CPU %", "Share %", "Thread", "App", "Flow", "Pool"}, false},
  };
  const std::vector<BusyThread> threads = runtimeThreads();
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} columns{}", c.width, c.with_samples ? ", with samples" : ""));
    const std::string table = FormatBusiestThreads(threads, c.with_samples, c.width);
    auto lines = strings::Lines(table);
    ASSERT_EQ(lines.size(), threads.size() + 2) << table;
    EXPECT_EQ(lines.back(), kBusiestFiguresNote);
    std::vector<std::string> titles;
    for (const std::string& t : strings::Split(std::string(lines[0]), "  ")) {
      if (!t.empty()) titles.push_back(std::string(strings::TrimSpace(t)));
    }
    EXPECT_EQ(titles, c.columns) << table;
    std::set<std::string> names;
    for (size_t r = 0; r < lines.size(); ++r) {
      EXPECT_LT(console_text::Width(lines[r]), static_cast<size_t>(c.width)) << lines[r];
      if (r == 0 || r > threads.size()) continue;
      const BusyThread& t = threads[r - 1];
      std::string name = cellUnder(lines[0], lines[r], "Thread");
      names.insert(name);
      if (c.names_whole) {
        EXPECT_EQ(name, t.name);
      } else if (strings::StartsWith(t.name, "[VornRuntime].") && name != t.name) {
        // A cut runtime name keeps what follows the common prefix, from its start.
        EXPECT_FALSE(strings::Contains(name, "VornRuntime")) << name;
        EXPECT_GE(console_text::Width(name), 20u) << name;
        std::string kept = strings::EndsWith(name, "...") ? name.substr(0, name.size() - 3) : name;
        EXPECT_TRUE(strings::StartsWith(t.name.substr(14), kept)) << name;
      }
      // Application, flow and pool keep 12 characters at least.
      for (const auto& [title, whole] :
           {std::pair{"App", t.app}, std::pair{"Flow", t.flow}, std::pair{"Pool", t.pool}}) {
        std::string shown = cellUnder(lines[0], lines[r], title);
        if (whole.size() <= 12) {
          EXPECT_EQ(shown, whole.empty() ? "-" : whole) << title;
        } else {
          EXPECT_GE(console_text::Width(shown), 12u) << title << ": " << shown;
        }
      }
      std::string frame = cellUnder(lines[0], lines[r], "Top frame");
      if (c.width == 120 && !t.top_frame.empty()) {
        // A cut frame keeps its method's end, without the source location.
        EXPECT_FALSE(strings::Contains(frame, "(")) << frame;
        EXPECT_TRUE(strings::EndsWith(t.top_frame.substr(0, t.top_frame.find('(')), frame.substr(3)) ||
                    t.top_frame.starts_with(frame))
            << frame;
      }
    }
    EXPECT_EQ(names.size(), threads.size()) << "names no longer tell the threads apart:\n" << table;
  }
  // Without the 125-character frame the table fits 200 columns whole, with its state; with the
  // sample count it is 3 columns too wide and loses only that.
  std::vector<BusyThread> fitting = threads;
  fitting.erase(fitting.begin() + 1);
  const std::string whole = FormatBusiestThreads(fitting, false, std::nullopt);
  EXPECT_EQ(FormatBusiestThreads(fitting, false, 200), whole);
  EXPECT_TRUE(strings::StartsWith(whole, "CPU %  Share %  State          Thread ")) << whole;
  EXPECT_EQ(FormatBusiestThreads(fitting, true, 200), whole);

  // The snapshot of the sample runtime at 100 columns: its names keep their number.
  auto reading = knownSnapshot();
  auto dump = threaddump::ParseJStack(reading.threadDumpString);
  ASSERT_TRUE(dump.ok());
  auto busiest = BusiestInSnapshot(*dump, reading.CPUPerThread, reading.TotalCPU, "4.3.0");
  const std::string narrow = FormatBusiestThreads(busiest, false, 100);
  EXPECT_TRUE(strings::Contains(narrow, "  uber.01: [orders-api]")) << narrow;
  EXPECT_TRUE(strings::Contains(narrow, "  cpuIntensive.02: ")) << narrow;
  EXPECT_TRUE(strings::Contains(narrow, "  ...leRuntime.burn\n")) << narrow;
  EXPECT_TRUE(strings::Contains(narrow, "  ...g.Thread.sleep\n")) << narrow;

  // Too narrow for the least widths: lines stop at them instead of losing more columns.
  const std::string tiny_text = FormatBusiestThreads(busiest, false, 20);
  auto tiny = strings::Lines(tiny_text);
  EXPECT_EQ(tiny[0], "CPU %  Share %  Thread                App          Flow        Pool") << tiny_text;
  EXPECT_TRUE(strings::StartsWith(tiny[1], " 48.7     48.7  uber.01: [orders-...  orders-api  ")) << tiny[1];
  // The note goes on two lines.
  EXPECT_TRUE(strings::EndsWith(
      tiny_text, "\nCPU % of one core, as top counts it\nShare % of the CPU time all threads used\n"))
      << tiny_text;
}

TEST(BusiestThreadsTest, OutsideTextCannotDriveTheTerminal) {
  BusyThread hostile;
  hostile.cpu = 50;
  hostile.state = "RUNNABLE";
  hostile.name = "evil\x1b]0;owned\x07\x1b[2J name \xff\xfe";
  hostile.top_frame = "X.run(X.java:1)\r\n";
  std::string table = FormatBusiestThreads({hostile}, false, std::nullopt);
  EXPECT_EQ(table.find('\x1b'), std::string::npos);
  EXPECT_EQ(table.find('\x07'), std::string::npos);
  EXPECT_EQ(table.find('\r'), std::string::npos);
  EXPECT_TRUE(strings::Contains(table, "evil?]0;owned??[2J name ??")) << table;
  EXPECT_TRUE(strings::Contains(table, "X.run(X.java:1)??")) << table;
}

TEST(BusiestThreadsTest, ProfileAveragesOverEverySample) {
  SampleThread burner{"[VornRuntime].uber.01: [orders-api].placeOrder.CPU_LITE @7a",
                      11,
                      "RUNNABLE",
                      {"app.Hot.loop(Hot.java:3)"}};
  SampleThread waiter{"[VornRuntime].uber.02: [orders-api].score.BLOCKING @7b",
                      12,
                      "BLOCKED",
                      {"app.Cold.wait(Cold.java:9)"}};
  SampleThread idle{"pool-3-thread-7", 13, "WAITING", {"jdk.internal.misc.Unsafe.park(Native Method)"}};
  auto at = [](SampleThread t, std::optional<double> share, std::string state = "", std::string frame = "") {
    t.share = share;
    if (!state.empty()) t.state = state;
    if (!frame.empty()) t.frames = {frame};
    return t;
  };
  // The runtime's CPU in the four samples, in percent of one core.
  auto rep = testing::MakeReport(
      {
          {at(burner, 60), at(waiter, 0.0), at(idle, 0.0)},
          {at(burner, 90, "", "app.Hot.peak(Hot.java:7)"), at(waiter, 10.0, "RUNNABLE"),
           at(idle, std::nullopt)},
          {at(waiter, 20.0), at(idle, 0.0)},  // the burner is gone
          {at(burner, 30, "TIMED_WAITING"), at(waiter, 0.0), at(idle, 0.0)},
      },
      "4.3.0", {200, 100, 50, 20});
  auto busiest = BusiestInProfile(*rep);
  ASSERT_EQ(busiest.size(), 2u);  // the idle thread never used CPU
  // CPU: (120 + 90 + 0 + 6) / 4 of one core; share: (60 + 90 + 0 + 30) / 4.
  BusyThread want{
      54.0, 45.0, 3, "RUNNABLE", burner.name, "orders-api", "placeOrder", "uber", "app.Hot.peak(Hot.java:7)"};
  EXPECT_EQ(busiest[0], want);
  EXPECT_DOUBLE_EQ(busiest[1].cpu, 5.0);  // (0 + 10 + 10 + 0) / 4
  EXPECT_DOUBLE_EQ(busiest[1].share, 7.5);
  EXPECT_EQ(busiest[1].samples, 4);
  EXPECT_EQ(busiest[1].state, "BLOCKED");  // three samples of four
  EXPECT_EQ(busiest[1].top_frame, "app.Cold.wait(Cold.java:9)");
  EXPECT_EQ(FormatBusiestThreads(busiest, true, std::nullopt),
            "CPU %  Share %  Samples  State     Thread                                                       "
            "App         Flow        Pool  Top frame\n"
            " 54.0     45.0        3  RUNNABLE  [VornRuntime].uber.01: [orders-api].placeOrder.CPU_LITE @7a  "
            "orders-api  placeOrder  uber  app.Hot.peak(Hot.java:7)\n"
            "  5.0      7.5        4  BLOCKED   [VornRuntime].uber.02: [orders-api].score.BLOCKING @7b       "
            "orders-api  score       uber  app.Cold.wait(Cold.java:9)\n"
            "CPU % of one core, as top counts it; Share % of the CPU time all threads used\n");
}

// The busiest threads of a profile are those that used the most CPU of the machine, not the largest
// shares: a thread busy while the runtime was busy outranks one that had most of an idle runtime's
// little CPU.
TEST(BusiestThreadsTest, ProfileRanksByCPUNotShare) {
  SampleThread a{"quiet-hours", 1, "RUNNABLE", {"app.A.run(A.java:1)"}};
  SampleThread b{"rush-hours", 2, "RUNNABLE", {"app.B.run(B.java:1)"}};
  auto at = [](SampleThread t, double share) {
    t.share = share;
    return t;
  };
  auto rep = testing::MakeReport({{at(a, 95), at(b, 5)}, {at(a, 10), at(b, 90)}}, "", {10, 300});
  auto busiest = BusiestInProfile(*rep);
  ASSERT_EQ(busiest.size(), 2u);
  EXPECT_EQ(busiest[0].name, "rush-hours");
  EXPECT_DOUBLE_EQ(busiest[0].cpu, (0.5 + 270) / 2);
  EXPECT_DOUBLE_EQ(busiest[0].share, 47.5);
  EXPECT_DOUBLE_EQ(busiest[1].cpu, (9.5 + 30) / 2);
  EXPECT_DOUBLE_EQ(busiest[1].share, 52.5);
}

// A terminal that tells no width (0) gets the whole table, as a pipe does, not one cut to nothing.
TEST(BusiestThreadsTest, ZeroOrNegativeWidthIsUnlimited) {
  BusyThread t;
  t.cpu = 12.5;
  t.share = 50;
  t.state = "RUNNABLE";
  t.name = "[VornRuntime].uber.01: [orders-api].placeOrder.CPU_LITE @7a8b9c";
  t.top_frame = "java.lang.Thread.sleep(java.base@17.0.15/Native Method)";
  const std::string whole = FormatBusiestThreads({t}, false, std::nullopt);
  EXPECT_TRUE(strings::Contains(whole, t.name)) << whole;
  for (int width : {0, -1}) EXPECT_EQ(FormatBusiestThreads({t}, false, width), whole) << width;
  EXPECT_NE(FormatBusiestThreads({t}, false, 60), whole);
}

}  // namespace
}  // namespace gleaner::profiler
