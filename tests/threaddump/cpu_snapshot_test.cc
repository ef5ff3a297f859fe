/*
 * Tests the writing and reading of CPU snapshot text. It checks FormatCPUSnapshot's per-thread and
 * total-line forms, and ReadCPUSnapshotText and ReadCPUSnapshotFile reading back totals,
 * per-thread shares and the dump section, which ParseJStack must accept. The shared data are
 * kDump, a two-thread dump, and perThreadContent, which wraps it with three threads and process
 * output. Further tests cover carriage returns, reuse of an earlier reading's memory, unreadable
 * numbers, the line and file size limits, and thread ordering.
 */
#include "threaddump/cpu_snapshot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/strings.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "threaddump/java_thread_dump.h"

namespace gleaner::threaddump {
namespace {

using TotalForm = CPUSnapshotContent::TotalForm;

// Two threads with tids ending in 1 and 2 and nids 0x7 and 0x1a2b, the ids the round trip checks.
// The second name holds spaces, a colon and " - ".
constexpr const char* kDump =
    "2024-03-01 10:00:00\n"
    "Full thread dump OpenJDK 64-Bit Server VM (17.0.15+6 mixed mode, sharing):\n"
    "\n"
    "\"main\" #1 prio=5 os_prio=0 cpu=10.00ms elapsed=1.00s tid=0x00007f0000000001 nid=0x7 runnable  [0x1]\n"
    "   java.lang.Thread.State: RUNNABLE\n"
    "\tat a.B.c(B.java:1)\n"
    "\n"
    "\"[VornRuntime].uber.01: [orders-api] - placeOrder\" #12 daemon prio=5 os_prio=0 cpu=1.00ms "
    "elapsed=1.00s "
    "tid=0x00007f0000000002 nid=0x1a2b waiting on condition  [0x2]\n"
    "   java.lang.Thread.State: TIMED_WAITING (sleeping)\n"
    "\tat java.lang.Thread.sleep(Native Method)\n"
    "\n"
    "JNI global refs: 7, weak refs: 0\n";

// Shares are given unrounded (75.25, 24.75) so the output shows one-decimal rounding; the third
// thread has no value and prints as "-".
CPUSnapshotContent perThreadContent() {
  CPUSnapshotContent c;
  c.pid = 4711;
  c.per_thread = true;
  c.total = 100.0;
  c.threads = {
      MakeVornThread("main", "RUNNABLE", 7, 75.25),
      MakeVornThread("[VornRuntime].uber.01: [orders-api] - placeOrder", "TIMED_WAITING", 6699, 24.75),
      MakeVornThread("no value", "WAITING", 42, std::nullopt),
  };
  c.jstackOutput = kDump;
  c.procOutput = "Interval Time=3s\n7 1.0 4.0 CPU 75.250000\n";
  return c;
}

// The text opens with an empty line, then the total and one line per thread with decimal and hex
// ids. The dump and the process output follow, each after a title. Here 75.25 prints as 75.2 and
// 24.75 as 24.8.
TEST(CPUSnapshotTest, WritesThePerThreadForm) {
  std::string text = FormatCPUSnapshot(perThreadContent());
  std::string expected = std::string(
                             "\n"
                             "PID 4711 TOTAL CPU 100.0 %\n"
                             "Thread ID 7 0x07 CPU 75.2 % - RUNNABLE - main\n"
                             "Thread ID 6699 0x1a2b CPU 24.8 % - TIMED_WAITING - [VornRuntime].uber.01: "
                             "[orders-api] - placeOrder\n"
                             "Thread ID 42 0x2a CPU - % - WAITING - no value\n"
                             "\n"
                             "Thread Dump:\n") +
                         kDump +
                         "\n"
                         "\n"
                         "process output:\n"
                         "Interval Time=3s\n7 1.0 4.0 CPU 75.250000\n"
                         "\n";
  EXPECT_EQ(text, expected);
}

// Each case sets only the total fields. The checked line is the second when per_thread puts an
// empty line first, otherwise the first. The total read back is the printed one-decimal value, or
// 0.0 for the error form.
TEST(CPUSnapshotTest, TotalLineForms) {
  struct Case {
    const char* what;
    bool per_thread;
    TotalForm form;
    double total;
    const char* error;
    const char* line;
    double read_back;
  } cases[] = {
      {"plain", true, TotalForm::kPlain, 99.96, "", "PID 4711 TOTAL CPU 100.0 %", 100.0},
      {"process-wide after failure", false, TotalForm::kPlain, 212.34, "", "PID 4711 TOTAL CPU 212.3 %",
       212.3},
      {"indirect", true, TotalForm::kIndirect, 12.0, "", "PID 4711 TOTAL CPU 12.0 % | (indirect measure)",
       12.0},
      {"error", true, TotalForm::kError, 55.0, "open /proc/4711/stat: No such file or directory",
       "PID 4711 TOTAL CPU 0.0 % | ERROR RETRIEVING CPU USAGE open /proc/4711/stat: No such file or "
       "directory",
       0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CPUSnapshotContent content;
    content.pid = 4711;
    content.per_thread = c.per_thread;
    content.total_form = c.form;
    content.total = c.total;
    content.total_error = c.error;
    content.jstackOutput = kDump;
    std::string text = FormatCPUSnapshot(content);
    auto lines = strings::Lines(text);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[c.per_thread ? 1 : 0], c.line);
    EXPECT_EQ(c.per_thread, lines[0].empty());

    // No thread lines were written, so none are read, and the dump section still parses.
    CPUSnapshotReading r = ReadCPUSnapshotText(text);
    EXPECT_DOUBLE_EQ(r.TotalCPU, c.read_back);
    EXPECT_TRUE(r.CPUPerThread.empty());
    EXPECT_TRUE(ParseJStack(r.threadDumpString).ok());
  }
}

// Extra ps and top output must not disturb reading the total, the thread shares or the dump.
TEST(CPUSnapshotTest, RoundTrip) {
  CPUSnapshotContent content = perThreadContent();
  content.psOutput = "ps text\n";
  content.topOutput = "top text\n";
  std::string text = FormatCPUSnapshot(content);

  gleaner::testing::TempDir dir;
  auto path = dir.Write("cpu_4711.txt", text);
  auto r = ReadCPUSnapshotFile(path.string());
  ASSERT_TRUE(r.ok());
  EXPECT_DOUBLE_EQ(r->TotalCPU, 100.0);
  // Names with spaces and " - " do not disturb the leading fields; the thread without a value is
  // not read.
  EXPECT_EQ(r->CPUPerThread, (std::map<int64_t, double>{{7, 75.2}, {6699, 24.8}}));
  // The dump section ends at the next section title; the line feed that closes the section and
  // the empty line that opens the next one stay.
  EXPECT_EQ(r->threadDumpString, std::string(kDump) + "\n\n");

  // Thread dump keys are the tid values; ThreadID comes from the nid, 0x1a2b being 6699.
  auto dump = ParseJStack(r->threadDumpString);
  ASSERT_TRUE(dump.ok());
  ASSERT_EQ(dump->TotalThreads, 2);
  EXPECT_EQ(dump->Threads.at("0x00007f0000000002").Name, "[VornRuntime].uber.01: [orders-api] - placeOrder");
  EXPECT_EQ(dump->Threads.at("0x00007f0000000002").ThreadID, 6699);
  EXPECT_EQ(dump->Threads.at("0x00007f0000000001").ThreadID, 7);
}

// Turning every line feed into CR LF must give the same reading as the plain text.
TEST(CPUSnapshotTest, CarriageReturnsAreDropped) {
  std::string text = strings::ReplaceAll(FormatCPUSnapshot(perThreadContent()), "\n", "\r\n");
  CPUSnapshotReading r = ReadCPUSnapshotText(text);
  EXPECT_DOUBLE_EQ(r.TotalCPU, 100.0);
  EXPECT_EQ(r.CPUPerThread.size(), 2u);
  EXPECT_EQ(r.threadDumpString, std::string(kDump) + "\n\n");
}

// The dump keeps each line, empty ones included, with one line feed, and stops at any section
// title. A last line without a line feed gets one. One CR before a line feed is dropped, so
// "b\r\r\n" leaves "b\r\n".
TEST(CPUSnapshotTest, DumpTextIsRebuiltLineByLine) {
  struct Case {
    const char* text;
    const char* dump;
  } cases[] = {
      {"PID 1 TOTAL CPU 1.0 %\nThread Dump:\na\n\tb\n\nprocess output:\nx\n", "a\n\tb\n\n"},
      {"Thread Dump:\na\nlast without line feed", "a\nlast without line feed\n"},
      {"Thread Dump:\r\na\r\nb\r\r\nps output:\r\n", "a\nb\r\n"},
      {"Thread Dump:\na\r\nb\n", "a\nb\n"},
      {"Thread Dump:\ntop output:\na\n", ""},
      {"Thread Dump:\n", ""},
  };
  // Each reading also takes over the memory of the one before, which starts as a stale dump.
  std::string previous(4096, 'x');
  for (const auto& c : cases) {
    EXPECT_EQ(ReadCPUSnapshotText(c.text).threadDumpString, c.dump) << c.text;
    // Passing the previous dump string in must still give exactly this case's dump, whatever text
    // it held.
    CPUSnapshotReading reused = ReadCPUSnapshotText(c.text, std::move(previous));
    EXPECT_EQ(reused.threadDumpString, c.dump) << c.text;
    previous = std::move(reused.threadDumpString);
  }
}

// Without a Thread Dump line the header is still read, but ParseJStack on the empty dump fails
// with kErrNoJStackOutput.
TEST(CPUSnapshotTest, WithoutThreadDumpLineTheDumpIsEmpty) {
  CPUSnapshotReading r = ReadCPUSnapshotText("\nPID 1 TOTAL CPU 5.0 %\nThread ID 7 0x07 CPU 5.0 % - R - t\n");
  EXPECT_DOUBLE_EQ(r.TotalCPU, 5.0);
  EXPECT_EQ(r.CPUPerThread.at(7), 5.0);
  EXPECT_EQ(r.threadDumpString, "");
  auto dump = ParseJStack(r.threadDumpString);
  ASSERT_FALSE(dump.ok());
  EXPECT_EQ(dump.status().message(), kErrNoJStackOutput);
}

// Each bad number drops only its own line and logs one error, and "Thread ID 9" is logged as too
// short. The bare "PID" line logs nothing, so the count is four.
TEST(CPUSnapshotTest, UnreadableNumbersAreLoggedAndSkipped) {
  gleaner::testing::LogCapture logs;
  CPUSnapshotReading r = ReadCPUSnapshotText(
      "\n"
      "PID 1 TOTAL CPU abc %\n"
      "Thread ID 7 0x07 CPU x1.5 % - RUNNABLE - bad share\n"
      "Thread ID seven 0x07 CPU 1.5 % - RUNNABLE - bad id\n"
      "Thread ID 8 0x08 CPU 2.5 % - RUNNABLE - good\n"
      "Thread ID 9\n"
      "PID\n"
      "Thread Dump:\n");
  // The total line did not parse, so TotalCPU stays zero.
  EXPECT_DOUBLE_EQ(r.TotalCPU, 0);
  EXPECT_EQ(r.CPUPerThread, (std::map<int64_t, double>{{8, 2.5}}));
  EXPECT_EQ(logs.Count("ERRO"), 4u);  // "abc", "x1.5", "seven", the short thread line
  EXPECT_TRUE(logs.Contains("parsing \"abc\": invalid syntax"));
  EXPECT_TRUE(logs.Contains("parsing \"seven\": invalid syntax"));
}

// A line of exactly kSnapshotMaxLine bytes is read. One byte more stops the reading at that line
// and sets cut, keeping what came before.
TEST(CPUSnapshotTest, LongLineEndsTheReading) {
  std::string head = "\nPID 1 TOTAL CPU 5.0 %\nThread Dump:\n";
  std::string at_limit(kSnapshotMaxLine, 'x');
  CPUSnapshotReading fits = ReadCPUSnapshotText(head + "a\n" + at_limit + "\nb\n");
  EXPECT_EQ(fits.threadDumpString, "a\n" + at_limit + "\nb\n");

  CPUSnapshotReading cut = ReadCPUSnapshotText(head + "a\n" + at_limit + "y\nb\n");
  EXPECT_DOUBLE_EQ(cut.TotalCPU, 5.0);
  EXPECT_EQ(cut.threadDumpString, "a\n");

  // In the header the same holds: later thread lines are not read.
  CPUSnapshotReading header_cut =
      ReadCPUSnapshotText("PID 1 TOTAL CPU 5.0 %\n" + at_limit + "y\nThread ID 7 0x07 CPU 1.0 % - R - t\n");
  EXPECT_DOUBLE_EQ(header_cut.TotalCPU, 5.0);
  EXPECT_TRUE(header_cut.CPUPerThread.empty());
  EXPECT_FALSE(fits.cut);
  EXPECT_TRUE(cut.cut);
  EXPECT_TRUE(header_cut.cut);

  // A file cut short says so.
  gleaner::testing::TempDir dir;
  // The file reader logs the cut with the path and the 64 KiB limit, and still returns ok.
  auto path = dir.Write("cpu_1.txt", head + "a\n" + at_limit + "y\nb\n");
  gleaner::testing::LogCapture logs;
  auto r = ReadCPUSnapshotFile(path.string());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->threadDumpString, "a\n");
  EXPECT_TRUE(logs.Contains("snapshot " + path.string() +
                            " has a line longer than 64 KiB: the snapshot is read up to that line"));
}

// idHex has at least two hex digits after 0x, e.g. 7 gives 0x07 and 6699 gives 0x1a2b.
// sortByCPUUsage puts the highest share first and threads without a value last.
TEST(CPUSnapshotTest, ThreadIdsAndOrder) {
  EXPECT_EQ(MakeVornThread("t", "R", 7, 1.0).idHex, "0x07");
  EXPECT_EQ(MakeVornThread("t", "R", 7, 1.0).idDec, "7");
  EXPECT_EQ(MakeVornThread("t", "R", 5, 1.0).idHex, "0x05");
  EXPECT_EQ(MakeVornThread("t", "R", 6699, 1.0).idHex, "0x1a2b");
  EXPECT_EQ(MakeVornThread("t", "R", 0, 1.0).idHex, "0x00");

  std::vector<VornThread> threads = {MakeVornThread("none", "R", 1, std::nullopt),
                                     MakeVornThread("low", "R", 2, 1.0), MakeVornThread("high", "R", 3, 90.0),
                                     MakeVornThread("mid", "R", 4, 9.0)};
  sortByCPUUsage(threads);
  std::vector<std::string> names;
  for (const auto& t : threads) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"high", "mid", "low", "none"}));
}

// Only the "open <path>: " start of the message is checked.
TEST(CPUSnapshotTest, MissingFile) {
  auto r = ReadCPUSnapshotFile("/nonexistent/cpu_1.txt");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(strings::StartsWith(r.status().message(), "open /nonexistent/cpu_1.txt: "));
}

// A symlink to a readable snapshot is refused as not a regular file.
TEST(CPUSnapshotTest, OnlyRegularFilesOfBoundedSizeAreRead) {
  gleaner::testing::TempDir dir;
  auto path = dir.Write("cpu_1.txt", "PID 1 TOTAL CPU 5.0 %\n");
  std::filesystem::create_symlink(path, dir.path() / "link.txt");
  auto linked = ReadCPUSnapshotFile((dir.path() / "link.txt").string());
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.status().message(), "open " + (dir.path() / "link.txt").string() + ": not a regular file");

  // Beyond the bound the file is refused unread (sparse: it costs no disk).
  std::filesystem::resize_file(path, kSnapshotMaxBytes + 1);
  // One byte over kSnapshotMaxBytes gives kTooLarge with the size in the message; resize_file sets
  // the length without writing data.
  auto over = ReadCPUSnapshotFile(path.string());
  ASSERT_FALSE(over.ok());
  EXPECT_TRUE(over.status().Is(Status::Kind::kTooLarge));
  EXPECT_EQ(over.status().message(),
            fmt::format("snapshot {} takes {} bytes, more than the 256 MiB a snapshot may take",
                        path.string(), kSnapshotMaxBytes + 1));
}

}  // namespace
}  // namespace gleaner::threaddump
