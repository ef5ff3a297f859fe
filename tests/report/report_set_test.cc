/*
 * Renders the report set from hand-built profiles and checks what lands in each fixture's
 * temporary folder: the text extracted from each PDF, the side CSVs and PNG, the log lines and the
 * folder listing. busyProfile builds the three-sample profile that several tests share; each test
 * makes its own ProfileFixture, so its files never meet another test's. Render is always called
 * with RealParts, and sometimes with RenderOptions for outlining or a time limit. The last two
 * tests call the pure helpers TotalCPUAxisTop and summarizeGroups directly, without rendering.
 */
#include "report/report_set.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "report/pages.h"
#include "report/profile_fixture.h"
#include "testing/log_capture.h"
#include "testing/pdf_tools.h"
#include "testing/test_env.h"
#include "testing/time_zone.h"

namespace gleaner::report {
namespace {

using namespace std::chrono_literals;

using gleaner::testing::CheckPdf;
using gleaner::testing::PdfText;
using testing::Entries;
using testing::FirstSampleTime;
using testing::ProfileFixture;
using testing::SampleThread;

// parseThreadName takes the application from the bracketed part, so this thread counts for
// orders-api and kBilling counts for billing-app, once per sample.
const std::string kOrders = "[VornRuntime].uber.05: [orders-api].placeOrder.CPU_LITE @7a8b9c";
const std::string kBilling = "[VornRuntime].cpuLight.02: [billing-app].invoice.BLOCKING @1f";
// The two bytes after "bad" are not valid UTF-8; the PDF must draw a replacement for each, while
// the CSV keeps the bytes as given.
const std::string kBadBytes = "bad\xff\xfe name";
// The comma, quotes and line break force CSV quoting, and the line break is drawn as "?" in the
// PDFs.
const std::string kPunctuated = "a, \"quoted\"\nname";

// Three samples five seconds apart of a runtime with two applications' workers, a blocked
// thread, a thread whose name is not UTF-8 and one with a comma, quotes and a line break.
std::shared_ptr<const profiler::ProfileReport> busyProfile(ProfileFixture& f) {
  // The fields are pid, host, home, runtime version and Java version, in the order the summary
  // prints them.
  f.Runtime({"4711", "srv01.example.invalid", "/opt/vorn", "4.3.0", "17.0.15"});
  std::vector<std::string> lock_stack = {"\tat x.Y.z(Y.java:2)",
                                         "\t- waiting to lock <0x1> (a java.lang.Object)"};
  // Offsets 0, 5 and 10 s give a 10 s profile from 03:38:09 to 03:38:19, and total CPU 12.5, 62.5
  // and 112.5.
  for (int i = 0; i < 3; ++i) {
    // Per sample the shares are 40 + i, 30, 20, 9.5 and 0.5, which sum to 100 + i. The first
    // sample reports one blocked warning and one main-thread warning; the next two report the
    // blocked warning twice each, so the summary counts 5 and 1.
    f.Sample(std::chrono::seconds(5 * i), 12.5 + 50 * i,
             {{101, kOrders, 40.0 + i},
              {102, kBilling, 30},
              {103,
               kBadBytes,
               20,
               "RUNNABLE",
               {"\tat com.acme.Sp\xe9"
                "cial.run(S.java:1)"}},
              {104, kPunctuated, 9.5},
              {105, "pool-3-thread-7", 0.5, "BLOCKED", lock_stack}},
             {"Thread pool-3-thread-7 blocked for 10s",
              i == 0 ? "Thread main waiting with stack depth 40" : "Thread pool-3-thread-7 blocked for 10s"});
  }
  // Finish fills in the time range and lock chains and writes the consolidated CSV that Render
  // reads.
  return f.Finish();
}

// A name containing ".tmp" means a write left its temporary file behind instead of renaming or
// removing it.
bool noTemporaryFiles(const ProfileFixture& f) {
  for (const auto& name : Entries(f.folder())) {
    if (strings::Contains(name, ".tmp")) return false;
  }
  return true;
}

// Renders busyProfile once and checks every page and side file by the text it holds, then renders
// again onto the same folder.
TEST(RenderTest, WritesTheTenPdfsAndTheirSideFiles) {
  // Times are the capture's wall-clock readings, whatever the zone of the machine that renders.
  gleaner::testing::ScopedTimeZone zone("America/New_York");
  ProfileFixture f;
  auto rep = busyProfile(f);
  gleaner::testing::LogCapture logs;
  // On failure the captured log is printed, since Render reports each file's trouble there.
  ASSERT_TRUE(Render(gleaner::testing::RealParts(), rep).ok()) << logs.Text();
  // CheckPdf gives the page count, so at least 1 means each listed PDF was written and can be
  // parsed.
  for (const auto& pdf : gleaner::testing::ReportPdfNames()) {
    EXPECT_TRUE(logs.Contains("PDF " + f.File(pdf).string() + "...")) << pdf;
    EXPECT_GE(CheckPdf(f.File(pdf)), 1) << pdf;
  }
  // A single failed save would show up here even if Render still returned ok.
  EXPECT_FALSE(logs.Contains("Could not save PDF"));
  EXPECT_TRUE(noTemporaryFiles(f)) << strings::Join(Entries(f.folder()), " ");

  std::string summary = PdfText(f.File("01_summary.pdf"));
  // "Total threads analyzed = 15" is 5 threads times 3 samples, and "billing-app = 3" is one
  // thread per sample.
  for (const char* want :
       {"Ostrand Support", "Generated on ",
        "Runtime pid 4711 | host srv01.example.invalid | home /opt/vorn | version 4.3.0 | Java 17.0.15",
        "CPU profile duration 10s", "between 2026-12-14 03:38:09 and 2026-12-14 03:38:19",
        "Next you'll see a summary of the information collected during the profile",
        "Count by app: billing-app = 3", "Total threads analyzed = 15", "Warnings identified",
        "Note: same information in 01_summary_problems.csv", "[5 x] Thread pool-3-thread-7 blocked for 10s",
        "[1 x] Thread main waiting with stack depth 40"}) {
    EXPECT_TRUE(strings::Contains(summary, want)) << want << "\n" << summary;
  }
  // Every sample gave per-thread shares, so hasCPUByThread is set and the missing-data note must
  // not appear.
  EXPECT_FALSE(strings::Contains(summary, "There's no CPU by thread information"));
  // Warnings are written as "text,count", the most frequent first: 5 blocked, then 1 main.
  EXPECT_EQ(gleaner::testing::ReadFile(f.File("01_summary_problems.csv")),
            "Thread pool-3-thread-7 blocked for 10s,5\nThread main waiting with stack depth 40,1\n");

  std::string total = PdfText(f.File("02_total_cpu_over_time.pdf"));
  // The first and last samples' readings are 12.5 % at 03:38:09 and 112.5 % at 03:38:19.
  for (const char* want : {"Total CPU over time", "Time", "% CPU of one core", "# Threads",
                           "2026-12-14 03:38:09", "12.5 %", "2026-12-14 03:38:19", "112.5 %"}) {
    EXPECT_TRUE(strings::Contains(total, want)) << want << "\n" << total;
  }
  int w = 0, h = 0;
  // More than three colours means a chart was drawn and not just a blank image, and the PNG must
  // come out at 1056 by 500 pixels.
  EXPECT_GT(gleaner::testing::PngColours(f.File("02_total_cpu_over_time.png"), &w, &h), 3);
  EXPECT_EQ(w, 1056);
  EXPECT_EQ(h, 500);

  std::string apps = PdfText(f.File("03_cpu_per_app.pdf"));
  for (const char* want : {"CPU per Application", "Application", "Avg %", "Min %", "Max %", "Count", "Sum %",
                           "Share", "orders-api", "billing-app", "Ordered by 'share' column descending"}) {
    EXPECT_TRUE(strings::Contains(apps, want)) << want << "\n" << apps;
  }
  std::string flows = PdfText(f.File("04_cpu_per_flow.pdf"));
  EXPECT_TRUE(strings::Contains(flows, "CPU per Flow")) << flows;
  EXPECT_TRUE(strings::Contains(flows, "<unknown>")) << flows;  // the threads without a flow
  // Every flow group's share is large enough to keep its own row, so nothing is folded into
  // "Others" on this page.
  EXPECT_FALSE(strings::Contains(flows, "Others")) << flows;
  EXPECT_TRUE(strings::Contains(PdfText(f.File("05_cpu_per_threadpool.pdf")), "Threadpool"));
  std::string ids = PdfText(f.File("06_cpu_per_threadid.pdf"));
  EXPECT_TRUE(strings::Contains(ids, "CPU per Thread ID")) << ids;
  EXPECT_TRUE(strings::Contains(ids, "Others")) << ids;  // thread 105's 0.5 of 100 per sample
  // Each id with its name, in the table and on the pie's labels.
  EXPECT_TRUE(strings::Contains(ids, "Thread name")) << ids;
  // The row for id 101 is followed by that thread's name, so the id column stays whole numbers.
  EXPECT_TRUE(std::regex_search(ids, std::regex(R"(\n *101 +\[VornRuntime\]\.uber\.05: )"))) << ids;
  // Thread 104's name appears with its line break as "?", followed by its 9.5 shown as 10.
  EXPECT_TRUE(std::regex_search(ids, std::regex(R"(\n *104 +a, "quoted"\?name +10 )"))) << ids;

  // Names as drawn: invalid bytes as U+FFFD, the line break as "?".
  std::string names = PdfText(f.File("07_per_thread_name.pdf"));
  EXPECT_TRUE(strings::Contains(names, "bad\xef\xbf\xbd\xef\xbf\xbd name")) << names;
  EXPECT_TRUE(strings::Contains(names, "a, \"quoted\"?name")) << names;
  EXPECT_TRUE(strings::Contains(names, "Note: Thread Name can change over time.")) << names;
  // and as written in the side CSV: bytes kept, quoted.
  std::string names_csv = gleaner::testing::ReadFile(f.File("07_per_thread_name.csv"));
  // The name CSV has one key column named "Col 0", and the figures follow in this order.
  EXPECT_TRUE(strings::StartsWith(names_csv, "Col 0,Avg,Max,Min,Count,Sum,Share\n")) << names_csv;
  // Averages are written with six decimals, so thread 103's constant 20 becomes 20.000000.
  EXPECT_TRUE(strings::Contains(names_csv, "\nbad\xff\xfe name,20.000000,")) << names_csv;
  // The quoted field doubles each inner quote and keeps the line break inside the quotes.
  EXPECT_TRUE(strings::Contains(names_csv, "\n\"a, \"\"quoted\"\"\nname\",9.500000,")) << names_csv;

  std::string stacks = PdfText(f.File("08_per_stack.pdf"));
  // Thread 103 alone has the 20 % stack, and its line is drawn with the bad byte replaced.
  for (const char* want :
       {"CPU per Stack hash", "Stack composition (stack hash)", "Relevant stacks", "Average CPU 20.0 %",
        "com.acme.Sp\xef\xbf\xbd"
        "cial.run(S.java:1)"}) {
    EXPECT_TRUE(strings::Contains(stacks, want)) << want << "\n" << stacks;
  }
  // The table shows each stack by its whole hash: two stacks whose hashes begin alike stay apart.
  std::string hash = rep->SnapshotByTimestamp.begin()->second.ThreadPerThreadID.at(103)->StackHash;
  EXPECT_TRUE(strings::Contains(stacks, "\n" + hash + " ")) << stacks;
  // "Relevant stacks" names a stack by the first ten characters the report keeps it by.
  EXPECT_TRUE(strings::Contains(stacks, "Hash " + hash.substr(0, 10) + " | Share 20 %")) << stacks;
  std::string blocked = PdfText(f.File("09_blocked.pdf"));
  // Thread 105 is 0x69 in TID form, it waits on a java.lang.Object, and it is blocked once in each
  // of the 3 samples.
  EXPECT_TRUE(std::regex_search(
      blocked, std::regex(R"(Thread ID +Thread name +Waiting to lock +count\n+ *0x0000000000000069 +)"
                          R"(pool-3-thread-7 +java\.lang\.Object +3\n)")))
      << blocked;
  for (const char* want : {"Blocked threads by ID", "Blocked threads by Stack Hash", "Stack Hash"}) {
    EXPECT_TRUE(strings::Contains(blocked, want)) << want << "\n" << blocked;
  }
  EXPECT_FALSE(strings::Contains(blocked, "Lock chains")) << blocked;  // none held
  std::string motionless = PdfText(f.File("10_motion_less_analysis.pdf"));
  EXPECT_TRUE(strings::Contains(motionless, "Motionless Threads analysis")) << motionless;
  // The report has no motionless thread to list here, so the page shows its "no data" text.
  EXPECT_TRUE(strings::Contains(motionless, "no data")) << motionless;

  // The over-time CSVs: names from last to first, the latest time first within one.
  auto over_time = strings::Split(gleaner::testing::ReadFile(f.File("03_cpu_per_app_over_time.csv")), "\n");
  // A header plus orders-api's three rows, one per sample, must be present before indexing up to
  // 3.
  ASSERT_GE(over_time.size(), 4u);
  EXPECT_EQ(over_time[0], "Col 0,Col 1,Avg,Max,Min,Count,Sum,Share");
  // orders-api's newest row carries the third sample's share: 40 + 2 = 42.
  EXPECT_TRUE(strings::StartsWith(over_time[1], "orders-api,2026-12-14T03:38:19Z,42.000000,"))
      << over_time[1];
  EXPECT_TRUE(strings::StartsWith(over_time[3], "orders-api,2026-12-14T03:38:09Z,40.000000,"))
      << over_time[3];
  for (const char* side :
       {"04_cpu_per_flow_over_time.csv", "05_cpu_per_threadpool_over_time.csv", "06_cpu_per_threadid.csv"}) {
    EXPECT_TRUE(strings::StartsWith(gleaner::testing::ReadFile(f.File(side)), "Col 0,")) << side;
  }

  // A second rendering overwrites the set.
  ASSERT_TRUE(Render(gleaner::testing::RealParts(), rep).ok());
  EXPECT_EQ(Entries(f.folder()).size(), 18u) << strings::Join(Entries(f.folder()), " ");
}

// The holder keeps lock 0xa while the waiter waits on it in all three samples, so the chain holds
// from 0 s to 10 s.
TEST(RenderTest, TheBlockedPageShowsTheLockChainsThatHeld) {
  ProfileFixture f;
  const SampleThread holder{
      1,
      "store-flusher",
      30,
      "RUNNABLE",
      {"\tat app.Store.flush(Store.java:1)", "\t- locked <0x000000000000000a> (a java.lang.Object)"}};
  const SampleThread waiter{
      2,
      "order-writer",
      0,
      "BLOCKED",
      {"\tat app.Store.put(Store.java:2)", "\t- waiting to lock <0x000000000000000a> (a java.lang.Object)"}};
  for (int i = 0; i < 3; ++i) f.Sample(std::chrono::seconds(5 * i), 30, {holder, waiter});
  ASSERT_TRUE(Render(gleaner::testing::RealParts(), f.Finish()).ok());
  std::string blocked = PdfText(f.File("09_blocked.pdf"));
  for (const char* want : {"Blocked threads by ID", "Lock chains that held through consecutive samples",
                           "Chain", "order-writer -> store-flusher", "10s", "RUNNABLE 30.0%"}) {
    EXPECT_TRUE(strings::Contains(blocked, want)) << want << "\n" << blocked;
  }
}

// Covers the empty cases: samples without per-thread shares, and samples without threads.
TEST(RenderTest, NoSharesNoRowsAndNothingFound) {
  // Without per-thread figures every share is NaN: no pie, "NaN %" in the table.
  ProfileFixture zero;
  for (int i = 0; i < 2; ++i)
    zero.Sample(std::chrono::seconds(5 * i), 3, {{1, kOrders, -1}, {2, "main", -1}});
  ASSERT_TRUE(Render(gleaner::testing::RealParts(), zero.Finish()).ok());
  std::string apps = PdfText(zero.File("03_cpu_per_app.pdf"));
  EXPECT_TRUE(strings::Contains(apps, "NaN %")) << apps;
  EXPECT_FALSE(strings::Contains(apps, "Others")) << apps;
  EXPECT_TRUE(strings::Contains(PdfText(zero.File("01_summary.pdf")),
                                "Note: There's no CPU by thread information available."));
  // The samples carry no warnings, so no problems CSV is written at all.
  EXPECT_FALSE(std::filesystem::exists(zero.File("01_summary_problems.csv")));
  // Nothing blocked: a single empty page.
  EXPECT_EQ(CheckPdf(zero.File("09_blocked.pdf")), 1);
  EXPECT_EQ(strings::TrimSpace(PdfText(zero.File("09_blocked.pdf"))), "");

  // A consolidated CSV without rows: "no data" on every group page, no over-time CSV.
  // (Outlined as at trace level.)
  ProfileFixture empty;
  // Samples with no threads give a consolidated CSV with no rows at all.
  empty.Sample(0s, 1, {});
  empty.Sample(5s, 1, {});
  RenderOptions outlined;
  outlined.outline = true;
  // Outlining must not change the "no data" pages, each still one page.
  ASSERT_TRUE(Render(gleaner::testing::RealParts(), empty.Finish(), outlined).ok());
  for (const char* pdf : {"03_cpu_per_app.pdf", "04_cpu_per_flow.pdf", "05_cpu_per_threadpool.pdf",
                          "06_cpu_per_threadid.pdf", "07_per_thread_name.pdf", "08_per_stack.pdf"}) {
    EXPECT_TRUE(strings::Contains(PdfText(empty.File(pdf)), "no data")) << pdf;
    EXPECT_EQ(CheckPdf(empty.File(pdf)), 1) << pdf;
  }
  EXPECT_FALSE(std::filesystem::exists(empty.File("03_cpu_per_app_over_time.csv")));
  // The thread-id CSV is still written, but it is left empty.
  EXPECT_EQ(gleaner::testing::ReadFile(empty.File("06_cpu_per_threadid.csv")), "");
}

// Render goes on after one save fails; it reports the failure in its status and keeps the other
// files.
TEST(RenderTest, OneFailedSaveLeavesTheOtherNine) {
  ProfileFixture f;
  auto rep = busyProfile(f);
  // Nothing can be renamed onto a folder.
  std::filesystem::create_directory(f.File("04_cpu_per_flow.pdf"));
  std::filesystem::create_directory(f.File("02_total_cpu_over_time.png"));
  gleaner::testing::LogCapture logs;
  Status s = Render(gleaner::testing::RealParts(), rep);
  EXPECT_FALSE(s.ok());
  // Exactly one PDF save fails; the PNG folder makes the chart image fail, but the total CPU PDF
  // is still saved.
  EXPECT_EQ(logs.Count("Could not save PDF"), 1u) << logs.Text();
  // A chart PNG that cannot be written is reported; its PDF still holds the chart.
  EXPECT_EQ(logs.Count("can't create image " + f.File("02_total_cpu_over_time.png").string() + ", "), 1u);
  EXPECT_TRUE(logs.Contains("Could not save PDF " + f.File("04_cpu_per_flow.pdf").string() + ", "));
  for (const auto& pdf : gleaner::testing::ReportPdfNames()) {
    if (pdf != "04_cpu_per_flow.pdf") {
      EXPECT_GE(CheckPdf(f.File(pdf)), 1) << pdf;
    }
  }
  // The failed write's temporary file must be removed as well.
  EXPECT_TRUE(noTemporaryFiles(f));
}

TEST(RenderTest, WritersStopAtTheTimeLimit) {
  ProfileFixture f;
  auto rep = busyProfile(f);
  gleaner::testing::LogCapture logs;
  RenderOptions options;
  // A bound of 0 s has already passed when the writers start, so Render must give up with a
  // timeout.
  options.bound = 0s;
  Status s = Render(gleaner::testing::RealParts(), rep, options);
  EXPECT_TRUE(s.Is(Status::Kind::kTimeout)) << s.message();
  EXPECT_TRUE(logs.Contains("Couldn't generate the reports, the time limit of 0s passed")) << logs.Text();
  // No writer may be reported as still running, and no temporary file may be left behind.
  EXPECT_FALSE(logs.Contains("still running"));
  EXPECT_TRUE(noTemporaryFiles(f)) << strings::Join(Entries(f.folder()), " ");
}

// Every CSV of the report set is opened in spreadsheets: names and warnings that begin like a
// formula are marked as text; thread ids stay numbers.
TEST(RenderTest, SideCsvsMarkNamesThatLookLikeFormulas) {
  ProfileFixture f;
  // The name begins with "=" and holds quotes and a comma, so it needs both the apostrophe mark
  // and CSV quoting.
  const std::string evil = R"(=HYPERLINK("http://x","open"))";
  for (int i = 0; i < 2; ++i) {
    // The warning "-warning" comes once in each of the two samples, giving a count of 2.
    f.Sample(std::chrono::seconds(5 * i), 150, {{101, evil, 60}, {102, "@worker", 40}}, {"-warning"});
  }
  ASSERT_TRUE(Render(gleaner::testing::RealParts(), f.Finish()).ok());
  EXPECT_EQ(gleaner::testing::ReadFile(f.File("01_summary_problems.csv")), "'-warning,2\n");
  std::string by_name = gleaner::testing::ReadFile(f.File("07_per_thread_name.csv"));
  // The apostrophe goes inside the quotes, in front of the name's first character.
  EXPECT_TRUE(strings::Contains(by_name, "\n\"'=HYPERLINK(\"\"http://x\"\",\"\"open\"\")\",60.000000,"))
      << by_name;
  EXPECT_TRUE(strings::Contains(by_name, "\n'@worker,40.000000,")) << by_name;
  std::string by_id = gleaner::testing::ReadFile(f.File("06_cpu_per_threadid.csv"));
  // Thread ids are written bare, so spreadsheets read them as numbers.
  EXPECT_TRUE(strings::Contains(by_id, "\n101,60.000000,")) << by_id;
  // The PDFs show the names as they are.
  EXPECT_TRUE(strings::Contains(PdfText(f.File("07_per_thread_name.pdf")), "@worker"));
  EXPECT_FALSE(strings::Contains(PdfText(f.File("07_per_thread_name.pdf")), "'@worker"));
}

// The total chart's axis fits the process's CPU: a single core's range while it stays within one,
// else up to the next whole core.
TEST(RenderTest, TotalCPUAxisFitsTheData) {
  // Each case gives the readings and the axis top expected for them.
  struct Case {
    std::vector<double> values;
    double top;
  } cases[] = {
      {{}, 100},    {{0, 2.5}, 100},  {{99.9, 100}, 100}, {{100.1}, 200},   {{12.5, 195}, 200},
      {{200}, 200}, {{230, 10}, 300}, {{399.5}, 400},     {{NAN, 50}, 100}, {{INFINITY, 1500}, 1500},
  };
  for (const Case& c : cases) {
    // The lambda joins the case's values so a failure names the case.
    EXPECT_EQ(TotalCPUAxisTop(c.values), c.top) << strings::Join(
        [&] {
          std::vector<std::string> t;
          for (double v : c.values) t.push_back(std::to_string(v));
          return t;
        }(),
        " ");
  }
}

TEST(RenderTest, MotionlessThreadsAreListed) {
  ProfileFixture f;
  std::vector<std::string> stack = {"\tat org.vorn.SomeThing.waitHere(S.java:1)"};
  // Thread 77 keeps the same state and stack in ten samples spread over 45 s, while thread 78
  // stays RUNNABLE.
  for (int i = 0; i < 10; ++i) {
    f.Sample(std::chrono::seconds(5 * i), 10, {{77, kOrders, 1, "WAITING", stack}, {78, "main", 2}});
  }
  ASSERT_TRUE(Render(gleaner::testing::RealParts(), f.Finish()).ok());
  std::string text = PdfText(f.File("10_motion_less_analysis.pdf"));
  for (const char* want :
       {"Motionless Threads analysis",
        "This report show potential hanging JVM threads when the Vorn Application",
        "PROBLEM #1 - Generic motionless vorn thread",
        "PID 77 stalled from 2026-12-14 03:38:10 to 2026-12-14 03:38:54 - 43.5s",
        "thread name: [VornRuntime].uber.05: [orders-api].placeOrder.CPU_LITE @7a8b9c",
        "app: orders-api - flow: placeOrder", "at org.vorn.SomeThing.waitHere(S.java:1)"}) {
    EXPECT_TRUE(strings::Contains(text, want)) << want << "\n" << text;
  }
}

// Shares sit just at and just under each threshold, and a NaN share is included.
TEST(GroupSummaryTest, SlicesAndFoldingAtTheirThresholds) {
  struct Group {
    const char* name;
    double share;
  };
  const Group groups[] = {{"big", 0.8001}, {"five", 0.05},        {"under-five", 0.0499},
                          {"one", 0.01},   {"under-one", 0.0099}, {"none", 0},
                          {"nan", NAN}};
  AggregationResults results;
  for (const auto& g : groups) {
    AggregationResult& r = results.emplace_back();
    r.Columns = {g.name};
    r.Share = g.share;
    r.Count = 2;
    r.Sum = g.share * 100;
    r.Avg = r.Min = r.Max = g.share * 50;
  }
  // With folding, rows under 1 % merge into "Others", and only slices of at least 5 % get a label.
  GroupSummary folded = summarizeGroups(results, true);
  std::vector<std::string> labels;
  for (const auto& s : folded.slices) labels.push_back(s.label);
  // There are five slices, and only "big" and "five" carry a label; 0.0499 is just short of 5 %.
  EXPECT_EQ(labels, (std::vector<std::string>{"big (80 %)", "five (5 %)", "", "", ""}));
  std::vector<std::string> first;
  for (const auto& row : folded.rows) first.push_back(row[0]);
  // "none" (0) folds; NaN compares false and keeps its row.
  EXPECT_EQ(first, (std::vector<std::string>{"big", "five", "under-five", "one", "nan", "Others"}));
  // "Others" merges under-one and none: counts 2 + 2 = 4, sum 0.99 + 0 shown as 1, share 0.99 %.
  EXPECT_EQ(folded.rows.back(), (std::vector<std::string>{"Others", "0", "0", "0", "4", "1", "0.99 %"}));
  EXPECT_EQ(folded.rows[4].back(), "NaN %");

  GroupSummary flat = summarizeGroups(results, false);
  // Without folding, all seven groups keep their rows and no "Others" row is added.
  EXPECT_EQ(flat.rows.size(), 7u);
  EXPECT_NE(flat.rows.back()[0], "Others");

  // Threads without a group are shown as "<unknown>"; keys are whole. With names, each row has its
  // key's name beside the key (empty where there is none, and for "Others"), and so has each label.
  AggregationResults named(3);
  // An empty key stands for threads without a group.
  named[0].Columns = {""};
  named[0].Share = 0.6;
  named[1].Columns = {"0123456789abcdef"};
  // 0.395 is labelled 40 %, and 0.005 is under 1 %, so key "7" folds into "Others".
  named[1].Share = 0.395;
  named[2].Columns = {"7"};
  named[2].Share = 0.005;
  GroupSummary shown = summarizeGroups(named, true);
  EXPECT_EQ(shown.rows[0][0], "<unknown>");
  EXPECT_EQ(shown.rows[1][0], "0123456789abcdef");
  EXPECT_EQ(shown.slices[0].label, "<unknown> (60 %)");
  EXPECT_EQ(shown.slices[1].label, "0123456789abcdef (40 %)");
  // The name function is asked for each key; an empty result leaves the name column blank.
  GroupSummary with_names = summarizeGroups(named, true, [](const std::string& key) {
    return key == "0123456789abcdef" ? std::string("worker-1") : std::string();
  });
  std::vector<std::vector<std::string>> keys;
  for (const auto& row : with_names.rows) keys.push_back({row[0], row[1]});
  EXPECT_EQ(keys, (std::vector<std::vector<std::string>>{
                      {"<unknown>", ""}, {"0123456789abcdef", "worker-1"}, {"Others", ""}}));
  EXPECT_EQ(with_names.slices[0].label, "<unknown> (60 %)");
  EXPECT_EQ(with_names.slices[1].label, "0123456789abcdef worker-1 (40 %)");
}

}  // namespace
}  // namespace gleaner::report
