// Black-box tests of `gleaner profile`: a real profile of the sample runtime, the report-only mode
// on the folder it made, and the refusals that come before any capture.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "base/console_text.h"
#include "base/strings.h"
#include "platform/subprocess.h"
#include "profiler/profiler_config.h"
#include "profiler/recording_summary.h"
#include "testing/pdf_tools.h"
#include "testing/pty_session.h"
#include "testing/sample_home.h"
#include "testing/sample_runtime.h"
#include "testing/temp_dir.h"

namespace gleaner::cli {
namespace {

namespace fs = std::filesystem;

// Runs the tool with `args` (after the program itself unless `add_program` is false).
platform::ProcessResult runGleaner(std::vector<std::string> args, const std::string& cwd = "",
                                   bool add_program = true) {
  if (add_program) args.insert(args.begin(), GLEANER_BINARY);
  platform::RunOptions options;
  options.timeout = std::chrono::seconds(120);
  options.working_dir = cwd;
  auto result = platform::NewPosixCommandRunner()->Run(args, options);
  EXPECT_TRUE(result.ok()) << result.status().message();
  return result.ok() ? *result : platform::ProcessResult{};
}

std::vector<std::string> lines(const fs::path& file) {
  std::string text = testing::ReadFile(file);
  std::vector<std::string> out;
  for (auto l : strings::Lines(text)) out.emplace_back(l);
  return out;
}

std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The one profile folder in `workdir`.
fs::path profileFolder(const fs::path& workdir, int pid) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(workdir)) {
    if (std::regex_match(e.path().filename().string(),
                         std::regex("prof_\\d{8}T\\d{6}_pid" + std::to_string(pid)))) {
      found.push_back(e.path());
    }
  }
  EXPECT_EQ(found.size(), 1u);
  return found.empty() ? fs::path() : found[0];
}

TEST(ProfileCommandTest, ProfilesTheSampleRuntimeAndRebuildsTheReport) {
  testing::TempDir dir;
  fs::path home = dir.path() / "vorn";
  testing::BuildSampleHome(home);
  // A log file written during the profile is copied; the sample's older logs are not.
  fs::path fresh_log = home / "logs" / "fresh.log";
  {
    std::ofstream(fresh_log) << "written during the profile\n";
    fs::last_write_time(fresh_log, fs::file_time_type::clock::now() + std::chrono::hours(1));
  }
  // A link among the logs, as new as the fresh log, to a file outside the home: never copied.
  const fs::path secret = dir.Write("outside/secret.log", "TOP-SECRET");
  fs::create_symlink(secret, home / "logs" / "linked.log");
  struct timespec later[2] = {{::time(nullptr) + 3600, 0}, {::time(nullptr) + 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (home / "logs" / "linked.log").c_str(), later, AT_SYMLINK_NOFOLLOW), 0);
  testing::SampleRuntime rt(home);
  ASSERT_TRUE(rt.Start()) << rt.error();
  fs::path work = dir.path() / "work";
  fs::create_directories(work);

  // Under a umask that takes nothing away, so that the modes below are the tool's own.
  auto r = runGleaner({"sh", "-c", "umask 0 && exec \"$0\" \"$@\"", GLEANER_BINARY, "--script", "profile",
                       "-p", std::to_string(rt.pid()), "--count", "4", "--interval", "1"},
                      work.string(), false);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(strings::Contains(r.out, "Ctrl-C to stop (max 4 captures): ")) << r.out;
  size_t progress_at = r.out.find("captures): ") + 11;
  std::string progress = r.out.substr(progress_at, r.out.find('\n', progress_at) + 1 - progress_at);
  EXPECT_EQ(std::count(progress.begin(), progress.end(), '.'), 4) << progress;
  EXPECT_EQ(std::count(progress.begin(), progress.end(), '|'), 4) << progress;
  EXPECT_TRUE(strings::EndsWith(progress, "\n"));
  // Then the answers at a glance: the two burning threads in all four samples, and the runtime's
  // blocked thread waiting for its holder all along.
  std::string summary = r.out.substr(progress_at + progress.size());
  auto shown = strings::Lines(summary);
  ASSERT_GT(shown.size(), 5u) << summary;
  EXPECT_EQ(shown[1], "The busiest threads over 4 samples (averages):");
  EXPECT_TRUE(strings::Contains(summary,
                                "\nCPU % of one core, as top counts it; Share % of the CPU time all "
                                "threads used\n"))
      << summary;
  EXPECT_TRUE(strings::StartsWith(shown[2], "CPU %  Share %  Samples  State ")) << shown[2];
  for (int i = 3; i <= 4; ++i) {
    EXPECT_TRUE(std::regex_match(std::string(shown[i]),
                                 std::regex(R"( *\d+\.\d +\d+\.\d +4  RUNNABLE +\[VornRuntime\]\S+ )"
                                            R"(\[orders-api\].* +SampleRuntime\.burn\(\S+\))")))
        << summary;
  }
  EXPECT_TRUE(
      strings::Contains(summary, "Lock chains that held through consecutive samples:\n  Chain for at least "))
      << summary;
  EXPECT_TRUE(strings::Contains(summary,
                                ": \"[VornRuntime].uber.06: [orders-api].waitForLock.BLOCKING @5b\" -> "
                                "\"[VornRuntime].uber.05: [billing-app].lockHolder.BLOCKING @4c\" (head "
                                "TIMED_WAITING, CPU "))
      << summary;

  fs::path folder = profileFolder(work, rt.pid());
  ASSERT_FALSE(folder.empty());
  std::string name = folder.filename().string();
  EXPECT_TRUE(strings::Contains(r.err, "Example: tar -zcvf " + name + ".tar.gz " + name)) << r.err;

  auto index = lines(folder / "snapshots.txt");
  ASSERT_EQ(index.size(), 10u) << testing::ReadFile(folder / "snapshots.txt");
  EXPECT_EQ(index[0], "type,file,local_time,utc_time");
  std::string pid = std::to_string(rt.pid());
  for (int i = 1; i <= 4; ++i) {
    EXPECT_TRUE(std::regex_match(
        index[i], std::regex("cpu,cpu_" + pid + "\\.txt_\\d{8}T\\d{6}\\.txt,\\d{8}T\\d{6},\\d{8}T\\d{6}")))
        << index[i];
    EXPECT_TRUE(fs::exists(folder / strings::Split(index[i], ",")[1])) << index[i];
  }
  // The flight recording made beside the snapshots (the JVM has a flight recorder).
  EXPECT_TRUE(strings::StartsWith(index[5], "jfr,recording.jfr,")) << index[5];
  EXPECT_TRUE(strings::StartsWith(index[6], "vorn,vorn_process_" + pid + ".txt,")) << index[6];
  EXPECT_TRUE(strings::StartsWith(index[7], "os,os_" + pid + ".txt,")) << index[7];
  EXPECT_TRUE(strings::StartsWith(index[8], "apps,apps,")) << index[8];
  EXPECT_TRUE(strings::StartsWith(index[9], "logs,logs,")) << index[9];

  profiler::ProfilerConfig want = profiler::DefaultConfig();
  want.IntervalSec = 1;
  want.Count = 4;
  EXPECT_EQ(testing::ReadFile(folder / "config.json"), want.ToJSON());

  // Every thread of every snapshot is a row; the runtime's threads are classified.
  std::string csv = testing::ReadFile(folder / "consolidated_data.csv");
  auto rows = strings::Split(csv, "\n");
  ASSERT_GT(rows.size(), 4u * 12);
  EXPECT_EQ(rows[0],
            "Timestamp (UTC),Total Threads,CPU %,TID,NID,Thread Name,App Name,Flow Name,Pool Name,Status,"
            "Thread CPU %,Stack Hash");
  int64_t total = 0;
  for (size_t i = 1; i + 1 < rows.size(); ++i) total += rows[i].empty() ? 0 : 1;
  int64_t per_sample = *strings::ParseInt(strings::Split(rows[1], ",")[1]);
  EXPECT_EQ(total, 4 * per_sample);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), std::string()), 1);  // only after the last line feed
  // A sample's CPU is the runtime's own, in percent of one core: never the flat 100 of the sum of
  // the shares, and more than a few percent with two threads burning.
  std::set<std::string> totals;
  for (size_t i = 1; i < rows.size(); ++i) {
    if (rows[i].empty()) continue;
    std::string total_cpu = strings::Split(rows[i], ",")[2];
    totals.insert(total_cpu);
    EXPECT_GT(strings::ParseDouble(total_cpu).value_or(0), 5.0) << rows[i];
  }
  EXPECT_NE(totals, std::set<std::string>{"100"});
  for (const char* classified :
       {",orders-api,placeOrder,uber,", ",orders-api,score,cpuIntensive,", ",billing-app,invoice,cpuLight,",
        ",,,cpuLight,", ",orders-api,,http.listener SelectorRunner,", ",,,scheduler,", ",,,pool-3-thread,"}) {
    EXPECT_EQ(strings::Split(csv, classified).size(), 5u) << classified;  // once per sample
  }

  // The report set: ten sound PDFs, the chart as PNG, the side CSVs.
  const std::vector<std::string>& pdfs = testing::ReportPdfNames();
  for (const auto& pdf : pdfs) {
    EXPECT_TRUE(strings::Contains(r.err, "PDF " + name + "/" + pdf + "...")) << pdf;
    EXPECT_GE(testing::CheckPdf(folder / pdf), 1) << pdf;
  }
  EXPECT_FALSE(strings::Contains(r.err, "Could not save PDF")) << r.err;
  std::string apps_text = testing::PdfText(folder / "03_cpu_per_app.pdf");
  EXPECT_TRUE(strings::Contains(apps_text, "CPU per Application")) << apps_text;
  EXPECT_TRUE(strings::Contains(apps_text, "orders-api")) << apps_text;
  int width = 0, height = 0;
  EXPECT_GT(testing::PngColours(folder / "02_total_cpu_over_time.png", &width, &height), 3);
  EXPECT_EQ(width, 1056);
  EXPECT_EQ(height, 500);
  for (const char* side :
       {"03_cpu_per_app_over_time.csv", "04_cpu_per_flow_over_time.csv",
        "05_cpu_per_threadpool_over_time.csv", "06_cpu_per_threadid.csv", "07_per_thread_name.csv"}) {
    EXPECT_TRUE(strings::StartsWith(testing::ReadFile(folder / side), "Col 0,")) << side;
  }

  // Both applications ran; the anchor files beside them are not copied.
  EXPECT_EQ(names(folder / "apps"), (std::vector<std::string>{"billing-app", "orders-api"}));
  EXPECT_EQ(names(folder / "logs"), std::vector<std::string>{"fresh.log"});
  EXPECT_TRUE(strings::Contains(
      r.err, (home / "logs/linked.log").string() + " is a link to " + secret.string() + ", not copied"))
      << r.err;
  // The profile folder is private: itself, its folders and its files.
  EXPECT_EQ(static_cast<unsigned>(fs::status(folder).permissions()), 0700u);
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    EXPECT_EQ(static_cast<unsigned>(fs::symlink_status(e.path()).permissions()) & 077, 0u) << e.path();
  }
  rt.Stop();

  // The flame graph is private to the account.
  struct stat st {};
  ASSERT_EQ(stat((folder / "flamegraph.html").c_str(), &st), 0) << r.err;
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string page = testing::ReadFile(folder / "flamegraph.html");

  // Report-only mode rebuilds the same CSV, the report set, the flame graph and the summary from
  // the folder.
  fs::remove(folder / "consolidated_data.csv");
  fs::remove(folder / "flamegraph.html");
  for (const auto& pdf : pdfs) fs::remove(folder / pdf);
  auto again = runGleaner({"--script", "profile", "--path", folder.string(), "--no-apps", "--no-logs"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_TRUE(strings::Contains(again.err, "Finish."));
  EXPECT_EQ(testing::ReadFile(folder / "consolidated_data.csv"), csv);
  for (const auto& pdf : pdfs) EXPECT_GE(testing::CheckPdf(folder / pdf), 1) << pdf;
  EXPECT_EQ(testing::ReadFile(folder / "flamegraph.html"), page);
  EXPECT_TRUE(strings::EndsWith(again.out, summary)) << again.out;

  // On an 80-column terminal the table of the busiest threads fits its width, and the names still
  // tell the threads apart.
  testing::PtySession pty;
  ASSERT_TRUE(
      pty.Start({GLEANER_BINARY, "--script", "profile", "--path", folder.string(), "--no-apps", "--no-logs"},
                {}, "", 80, 40));
  ASSERT_EQ(pty.WaitExit(), 0) << pty.PlainOutput();
  std::string shown_on_tty = pty.PlainOutput();
  size_t table = shown_on_tty.find("The busiest threads over 4 samples");
  ASSERT_NE(table, std::string::npos) << shown_on_tty;
  const std::string tty_table = shown_on_tty.substr(table, shown_on_tty.find("\r\n\r\n", table) - table);
  auto tty_rows = strings::Lines(tty_table);
  ASSERT_GE(tty_rows.size(), 4u) << shown_on_tty;
  std::set<std::string> names;
  for (size_t i = 1; i < tty_rows.size(); ++i) {
    EXPECT_LT(console_text::Width(tty_rows[i]), 80u) << tty_rows[i];
    if (i >= 2 && i + 1 < tty_rows.size()) names.insert(std::string(tty_rows[i].substr(16, 20)));
  }
  EXPECT_EQ(names.size(), tty_rows.size() - 3) << tty_table;  // heading, header and note aside
  EXPECT_EQ(tty_rows.back(), "CPU % of one core, as top counts it; Share % of the CPU time all threads used");
  EXPECT_TRUE(strings::StartsWith(tty_rows[1], "CPU %  Share %  Thread ")) << tty_table;
  EXPECT_TRUE(strings::Contains(tty_rows[2], "  uber.0") ||
              strings::Contains(tty_rows[2], "  cpuIntensive.0"))
      << tty_table;
}

TEST(ProfileCommandTest, ConfigurationFileWinsAndNoReportCopiesNothing) {
  testing::TempDir dir;
  fs::path home = dir.path() / "vorn";
  testing::BuildSampleHome(home);
  testing::SampleRuntime rt(home);
  ASSERT_TRUE(rt.Start()) << rt.error();
  auto config = dir.Write("my.json", R"({"interval_sec": 1, "count": 2})");
  std::string missing = (dir.path() / "missing").string();
  auto no_base = runGleaner({"--script", "profile", "-p", std::to_string(rt.pid()), "-w", missing});
  EXPECT_EQ(no_base.exit_code, 1);
  EXPECT_TRUE(strings::Contains(no_base.err, "Base working folder " + missing + " doesn't exist"))
      << no_base.err;

  auto r = runGleaner({"--script", "profile", "-p", std::to_string(rt.pid()), "--interval", "10", "--count",
                       "9", "--config", config.string(), "--no-report", "-w", dir.str()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(strings::Contains(r.err, "Gathering 2 CPU captures every 1s")) << r.err;
  fs::path folder = profileFolder(dir.path(), rt.pid());
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(
      strings::Contains(testing::ReadFile(folder / "config.json"), "\"interval_sec\": 1,\n\t\"count\": 2,"));
  EXPECT_FALSE(fs::exists(folder / "apps"));
  EXPECT_FALSE(fs::exists(folder / "logs"));
  EXPECT_FALSE(fs::exists(folder / "consolidated_data.csv"));
  EXPECT_TRUE(strings::Contains(r.err, "Applications not extracted: there is no report to name them"))
      << r.err;
  EXPECT_EQ(lines(folder / "snapshots.txt").size(), 6u);  // header, two captures, jfr, vorn, os
  // The flight recording is bounded by the configuration's captures, not by the flags'.
  EXPECT_TRUE(strings::Contains(r.err, "at most 256 MiB and 122s")) << r.err;
}

TEST(ProfileCommandTest, CtrlCEndsCapturingAndAbandonsTheRunningCapture) {
  testing::TempDir dir;
  fs::path home = dir.path() / "vorn";
  testing::BuildSampleHome(home);
  testing::SampleRuntime rt(home);
  ASSERT_TRUE(rt.Start()) << rt.error();

  testing::PtySession session;
  ASSERT_TRUE(session.Start(
      {GLEANER_BINARY, "--script", "profile", "-p", std::to_string(rt.pid()), "--interval", "1"}, {},
      dir.str()));
  // The first capture has started (it takes three seconds and more): Ctrl-C on the terminal.
  ASSERT_TRUE(session.WaitFor("Ctrl-C to stop: ."));
  session.Send("\x03");
  auto code = session.WaitExit();
  ASSERT_TRUE(code.has_value());
  // A report was asked for and cannot be made: the profile is kept, and the command failed.
  EXPECT_EQ(*code, 1) << session.PlainOutput();
  std::string out = session.PlainOutput();
  EXPECT_TRUE(strings::Contains(out, "Stop CPU collection.")) << out;
  EXPECT_TRUE(strings::Contains(out, "Can't generate report with 0 samples. Skipping.")) << out;
  EXPECT_TRUE(strings::Contains(out, "Find the profile information in the folder")) << out;
  EXPECT_TRUE(strings::Contains(out, "FATA")) << out;
  EXPECT_TRUE(strings::Contains(out, "No report: it needs at least two samples")) << out;
  EXPECT_FALSE(strings::Contains(out, "Finish.")) << out;

  fs::path folder = profileFolder(dir.path(), rt.pid());
  ASSERT_FALSE(folder.empty());
  auto index = lines(folder / "snapshots.txt");
  ASSERT_GE(index.size(), 1u);
  EXPECT_EQ(index[0], "type,file,local_time,utc_time");
  for (const auto& line : index) EXPECT_FALSE(strings::StartsWith(line, "cpu,")) << line;
  // The flight recording was stopped and taken in: it reads whole, with the burning threads' samples.
  auto recording = profiler::SummariseRecording((folder / "recording.jfr").string());
  ASSERT_TRUE(recording.ok()) << recording.status().message();
  EXPECT_TRUE(recording->problems.empty());
  EXPECT_GT(recording->samples, 0u);
}

// SIGTERM (a time-out, systemd) and SIGHUP (a dropped session) end capturing as Ctrl-C does: the
// profile is completed with what was captured, and the exit status names the signal.
TEST(ProfileCommandTest, TerminationSignalsEndCapturingAndKeepTheProfile) {
  testing::TempDir dir;
  fs::path home = dir.path() / "vorn";
  testing::BuildSampleHome(home);
  testing::SampleRuntime rt(home);
  ASSERT_TRUE(rt.Start()) << rt.error();
  {
    // Ctrl-C at the runtime question (no -p) ends the command quietly, as in every question.
    testing::TempDir work;
    testing::PtySession session;
    ASSERT_TRUE(session.Start({GLEANER_BINARY, "--script", "profile"}, {}, work.str()));
    ASSERT_TRUE(session.WaitFor("Vorn Runtime? [use arrows and enter to select]")) << session.PlainOutput();
    session.Send("\x03");
    EXPECT_EQ(session.WaitExit(), 130) << session.PlainOutput();
    EXPECT_FALSE(strings::Contains(session.PlainOutput(), "FATA")) << session.PlainOutput();
    EXPECT_TRUE(testing::EntryNames(work.path()).empty());
  }
  struct Case {
    int signal;
    int exit_code;
  } cases[] = {{SIGTERM, 143}, {SIGHUP, 129}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    testing::TempDir work;
    testing::PtySession session;
    ASSERT_TRUE(session.Start({GLEANER_BINARY, "--script", "profile", "-p", std::to_string(rt.pid()),
                               "--interval", "1", "--no-report", "--no-apps"},
                              {}, work.str()));
    ASSERT_TRUE(session.WaitFor("Ctrl-C to stop: ."));
    ASSERT_EQ(::kill(session.pid(), c.signal), 0);
    auto code = session.WaitExit();
    ASSERT_TRUE(code.has_value()) << session.PlainOutput();
    EXPECT_EQ(*code, c.exit_code) << session.PlainOutput();
    std::string out = session.PlainOutput();
    EXPECT_TRUE(strings::Contains(out, "ended capturing: the profile is completed with what was captured"))
        << out;
    EXPECT_TRUE(strings::Contains(out, "Logs extracted to")) << out;
    fs::path folder = profileFolder(work.path(), rt.pid());
    ASSERT_FALSE(folder.empty());
    // The facts are saved after capturing, as after Ctrl-C.
    const std::string index = testing::ReadFile(folder / "snapshots.txt");
    EXPECT_TRUE(strings::Contains(index, "\nvorn,vorn_process_")) << index;
    EXPECT_TRUE(strings::Contains(index, "\nos,os_")) << index;
    EXPECT_TRUE(fs::exists(folder / "config.json"));
  }
}

TEST(ProfileCommandTest, RefusalsBeforeCapturing) {
  testing::TempDir dir;
  auto zero_config = dir.Write("zero.json", R"({"interval_sec": 0})");
  auto bad_config = dir.Write("bad.json", "{");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--interval", "0"}, "Invalid capture interval 0s: it must be at least 1 second"},
      {{"--interval=-3"}, "Invalid capture interval -3s: it must be at least 1 second"},
      {{"--config", zero_config.string()}, "Invalid capture interval 0s in "},
      {{"--config", bad_config.string()}, "Can't read config from file "},
  };
  for (const auto& c : cases) {
    // Refused before the runtime is looked up: pid 1 is no runtime.
    std::vector<std::string> args = {"--script", "profile", "-p", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = runGleaner(args, dir.str());
    EXPECT_EQ(r.exit_code, 1) << c.message << r.err;
    EXPECT_TRUE(strings::Contains(r.err, c.message)) << r.err;
  }
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"bad.json", "zero.json"}));
}

TEST(ProfileCommandTest, ReportOnlyOnFoldersItCannotUse) {
  testing::TempDir dir;
  dir.Write("short/snapshots.txt", "type,file,local_time,utc_time\nvorn,gone.txt,x,y\n");
  dir.Write("one/snapshots.txt", "type,file,local_time,utc_time\n");
  dir.Write("damaged/snapshots.txt",
            "type,file,local_time,utc_time\ncpu,a.txt,20210601T101500,x\ncpu,b.txt,20210601T101505,x\n");
  dir.Write("damaged/a.txt", "PID 1 TOTAL CPU 0.0 %\nThread Dump:\nnothing\n");
  dir.Write("damaged/b.txt", "PID 1 TOTAL CPU 0.0 %\nThread Dump:\nnothing\n");

  auto one = runGleaner({"--script", "profile", "--path", (dir.path() / "one").string()});
  EXPECT_EQ(one.exit_code, 1);
  EXPECT_TRUE(strings::Contains(one.err, "Can't generate report with 0 samples. Skipping."));
  EXPECT_TRUE(strings::Contains(one.err, "No report: it needs at least two samples")) << one.err;

  // Lines that cannot be used are passed over with a warning; what is left is too little here.
  auto shortened = runGleaner({"--script", "profile", "--path", (dir.path() / "short").string()});
  EXPECT_TRUE(strings::Contains(shortened.err, "Can't read time x, skipped: vorn,gone.txt,x,y"))
      << shortened.err;
  EXPECT_TRUE(strings::Contains(shortened.err, "Can't generate report with 0 samples")) << shortened.err;

  auto damaged = runGleaner({"--script", "profile", "--path", (dir.path() / "damaged").string()});
  EXPECT_EQ(strings::Split(damaged.err, "couldn't find a valid java jstack output: not read").size(), 3u)
      << damaged.err;
  EXPECT_TRUE(strings::Contains(damaged.err, "Can't generate report with 0 samples")) << damaged.err;

  auto missing = runGleaner({"--script", "profile", "--path", (dir.path() / "none").string()});
  EXPECT_EQ(missing.exit_code, 1);
}

}  // namespace
}  // namespace gleaner::cli
