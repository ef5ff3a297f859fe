// The inspect command end to end: a bundle the tool makes from the sample runtime (two deadlocked
// pairs, threads burning CPU, a log with a burst of errors) is read from its first chunk, and a
// hostile bundle (a zip bomb, traversal and markup names) is reported without being read or
// written out; both pages are checked in headless Chromium.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/strings.h"
#include "inspect/zip_fixture.h"
#include "platform/subprocess.h"
#include "testing/chromium.h"
#include "testing/sample_home.h"
#include "testing/sample_runtime.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace gleaner::cli {
namespace {

namespace fs = std::filesystem;

// An exit_code of -1 means the runner could not run the program at all; err then holds the
// runner's message instead of the program's output.
struct ToolRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Puts the binary and --script in front of the caller's arguments. The timeout is 10 minutes
// because the suite setup downloads many collectors.
ToolRun gleaner(std::vector<std::string> args) {
  args.insert(args.begin(), {GLEANER_BINARY, "--script"});
  platform::RunOptions options;
  options.timeout = std::chrono::minutes(10);
  auto r = testing::RealParts().runner->Run(args, options);
  if (!r.ok()) return {-1, "", r.status().message()};
  return {r->exit_code, r->out, r->err};
}

// The standard output after the banner: the first line that starts a JSON document onwards.
nlohmann::json jsonOf(const std::string& out) {
  // Looks for the first line that opens with '{'. For "banner\n{...}", parsing starts at the '{'.
  // With no such line the whole output is parsed. Parse errors give a discarded value instead of
  // an exception.
  size_t at = out.find("\n{");
  return nlohmann::json::parse(at == std::string::npos ? out : out.substr(at + 1), nullptr, false);
}

// A log of the runtime: a record every 20 seconds for an hour, a few errors, and in one minute a
// burst of 60 errors with their stack traces.
std::string runtimeLog() {
  std::string log;
  // s runs from 0 to 3580 in steps of 20, giving 180 INFO records with minute s/60 and second
  // s%60. A WARN is added when s is a multiple of 600, which is 6 times.
  for (int s = 0; s < 3600; s += 20) {
    std::string time = fmt::format("2026-12-14 10:{:02}:{:02},{:03}", s / 60, s % 60, s % 1000);
    log += fmt::format("INFO  {} [[orders-api].http.listener.01] org.vorn.runtime.Flow: Processed order {}\n",
                       time, s);
    if (s % 600 == 0) log += fmt::format("WARN  {} [main] com.ostrand.Cache: cache {} is full\n", time, s);
  }
  // All 60 errors fall in one minute. Their thread suffix (i%9), database host (i%4) and delay
  // differ, so the inspector must fold them into one pattern with '#' placeholders for the "60 x
  // ERROR" line to appear.
  for (int i = 0; i < 60; ++i) {
    log += fmt::format(
        "ERROR 2026-12-14 10:30:{:02},{:03} [[orders-api].http.requester.0{}] org.vorn.Db: Connection to "
        "db-{}.invalid:5432 "
        "refused after {} ms\njava.net.ConnectException: Connection refused\n\tat "
        "sun.nio.ch.Net.connect0(Native Method)\n"
        "\tat sun.nio.ch.Net.connect(Net.java:579)\n",
        i, i * 7, i % 9, i % 4, 100 + i);
  }
  return log;
}

class InspectTest : public ::testing::Test {
 protected:
  // One runtime and one download are shared by every test of the suite, held in static pointers.
  // Failures here are not asserted. Instead, first_chunk_ stays empty and SetUp fails each test
  // with the runtime's error and the download log.
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    testing::BuildSampleHome(home());
    // The log file is written into the home before the runtime starts, so the download's logs
    // collector finds it.
    std::ofstream(home() / "logs/vorn.log", std::ios::binary) << runtimeLog();
    rt_ = new testing::SampleRuntime(home(), {}, true);
    if (!rt_->Start()) return;
    fs::create_directories(work());
    // --split 16KB cuts the bundle into files ending .zip_chunkNNN. The loop below keeps the path
    // of the one ending in chunk000.
    ToolRun d = gleaner({"download", "-p", std::to_string(rt_->pid()), "-w", work().string(), "--split",
                         "16KB", "-o", "threaddump,cpu,logs,memory,sysprops,fd,diskusage"});
    download_log_ = d.err;
    for (const auto& e : fs::directory_iterator(work())) {
      if (strings::EndsWith(e.path().string(), ".zip_chunk000")) first_chunk_ = e.path();
    }
  }
  // The runtime is deleted before the TempDir that holds its home.
  static void TearDownTestSuite() {
    delete rt_;
    delete dir_;
  }
  void SetUp() override { ASSERT_FALSE(first_chunk_.empty()) << rt_->error() << download_log_; }

  static fs::path home() { return dir_->path() / "home"; }
  static fs::path work() { return dir_->path() / "work"; }

  static testing::TempDir* dir_;
  static testing::SampleRuntime* rt_;
  static fs::path first_chunk_;
  static std::string download_log_;
};

testing::TempDir* InspectTest::dir_ = nullptr;
testing::SampleRuntime* InspectTest::rt_ = nullptr;
fs::path InspectTest::first_chunk_;
std::string InspectTest::download_log_;

TEST_F(InspectTest, FirstChunkOfASampleRuntimeBundle) {
  const fs::path page = dir_->path() / "report.html";
  ToolRun r = gleaner({"inspect", first_chunk_.string(), "-o", page.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  // Two critical findings are expected, one for each deadlocked pair in the sample runtime.
  EXPECT_TRUE(strings::Contains(r.out, "chunks) (2 critical,")) << r.out;
  EXPECT_TRUE(strings::Contains(
      r.out, "CRITICAL  Deadlock of 2 threads: \"[VornRuntime].uber.09: [billing-app].transferOut"))
      << r.out;
  EXPECT_TRUE(strings::Contains(r.out, "is parked waiting for")) << r.out;  // the ReentrantLock pair
  EXPECT_TRUE(strings::Contains(r.out, "WARNING   Thread \"[VornRuntime].")) << r.out;
  EXPECT_TRUE(strings::Contains(r.out, "running SampleRuntime.burn(")) << r.out;
  EXPECT_TRUE(strings::Contains(r.out, "60 errors logged in the minute 2026-12-14 10:30")) << r.out;
  EXPECT_TRUE(strings::Contains(
      r.out, "60 x ERROR [[orders-api].http.requester.#] org.vorn.Db: Connection to db-#.invalid:#"))
      << r.out;
  // The written page must be readable and writable by its owner only.
  EXPECT_EQ(fs::status(page).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  ToolRun j = gleaner({"inspect", first_chunk_.string(), "-o", page.string(), "--json"});
  ASSERT_EQ(j.exit_code, 0) << j.err;
  nlohmann::json doc = jsonOf(j.out);
  ASSERT_FALSE(doc.is_discarded()) << j.out;
  EXPECT_EQ(doc["format"], 1);
  EXPECT_EQ(doc["counts"]["critical"], 2);
  EXPECT_EQ(doc["findings"][0]["rule"], "deadlock");
  EXPECT_TRUE(strings::EndsWith(doc["findings"][0]["source"].get<std::string>(),
                                "/threaddump_" + std::to_string(rt_->pid()) + ".txt"));
  std::vector<std::string> rules;
  for (const auto& f : doc["findings"]) rules.push_back(f["rule"]);
  EXPECT_NE(std::find(rules.begin(), rules.end(), "busy-thread"), rules.end()) << doc.dump(1);

  // Open waits until the page sets the ready flag on its body. The single Evaluate call returns an
  // array of eight values, checked by index below.
  testing::Chromium browser;
  ASSERT_TRUE(browser.Start(1400, 1000)) << browser.error();
  ASSERT_TRUE(browser.Open("file://" + page.string(), "document.body.dataset.ready")) << browser.error();
  auto seen = browser.Evaluate(R"js([
      [...document.querySelectorAll('main > section')].map(s => s.id),
      [...document.querySelectorAll('#findings .finding.critical')].map(f => f.textContent),
      document.querySelectorAll('#threads pre').length,
      document.querySelectorAll('#memory table').length,
      document.querySelectorAll('#logs svg rect').length,
      [...document.querySelectorAll('#logs summary')].map(s => s.textContent),
      performance.getEntriesByType('resource').length,
      document.querySelectorAll('img, link, iframe, object, embed').length])js");
  ASSERT_TRUE(seen) << browser.error();
  // Section ids are compared in order, so the page's section order is part of what is checked.
  EXPECT_EQ((*seen)[0], nlohmann::json({"findings", "overview", "threads", "memory", "logs", "files"}));
  ASSERT_EQ((*seen)[1].size(), 2u);
  EXPECT_TRUE(strings::Contains((*seen)[1][0].get<std::string>(), "Deadlock of 2 threads")) << (*seen)[1];
  EXPECT_GE((*seen)[2].get<int>(), 3);  // two deadlocks and a chain
  EXPECT_GE((*seen)[3].get<int>(), 3);  // heap facts, the histograms, the loaders
  EXPECT_GT((*seen)[4].get<int>(), 60);
  EXPECT_TRUE(strings::Contains((*seen)[5].dump(), "60 x ERROR")) << (*seen)[5];
  // No resource entries means the page loaded nothing from outside itself. The next check expects
  // no img, link, iframe, object or embed elements at all.
  EXPECT_EQ((*seen)[6], 0);  // nothing was fetched
  EXPECT_EQ((*seen)[7], 0);
  // A screenshot is saved only when GLEANER_SCREENSHOT_DIR names a folder.
  if (const char* shots = std::getenv("GLEANER_SCREENSHOT_DIR")) {
    auto png = browser.Screenshot();
    ASSERT_TRUE(png) << browser.error();
    std::ofstream(fs::path(shots) / "inspect.png", std::ios::binary) << *png;
  }
}

TEST_F(InspectTest, WorkFolderReadsTheSame) {
  const fs::path folder = dir_->path() / "unzipped";
  fs::create_directories(folder);
  const fs::path joined = dir_->path() / "joined.zip";
  {
    std::ofstream out(joined, std::ios::binary);
    // Drops the last three characters ("000") of the first chunk's path and appends 000, 001, and
    // so on until a chunk is missing. Concatenating the chunks in that order rebuilds the whole
    // zip.
    for (int i = 0; fs::exists(first_chunk_.string().substr(0, first_chunk_.string().size() - 3) +
                               fmt::format("{:03}", i));
         ++i) {
      out << testing::ReadFile(first_chunk_.string().substr(0, first_chunk_.string().size() - 3) +
                               fmt::format("{:03}", i));
    }
  }
  auto unzip = testing::RealParts().runner->Run({"unzip", "-q", joined.string(), "-d", folder.string()}, {});
  ASSERT_TRUE(unzip.ok() && unzip->Succeeded());
  // Takes the first entry of the extraction folder, which is expected to be the bundle's single
  // work folder.
  fs::path work_folder = fs::directory_iterator(folder)->path();
  const fs::path page = dir_->path() / "folder.html";
  ToolRun r = gleaner({"inspect", work_folder.string(), "-o", page.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(strings::Contains(r.out, "(2 critical,")) << r.out;
  EXPECT_TRUE(strings::Contains(r.out, "from threaddump_" + std::to_string(rt_->pid()) + ".txt")) << r.out;
}

// A bundle made to hurt: a zip bomb among the logs, names that climb out or hold markup and
// terminal escapes, a thread and a collector named as markup.
TEST(InspectHostileTest, ReportedNeitherReadNorWrittenAndShownAsText) {
  testing::TempDir dir;
  const fs::path zip = dir.path() / "hostile.zip";
  // Markup that would end a script block and run a handler if written into the page unescaped. It
  // is used as a thread name, as a collector's name and error, and inside an entry path.
  const std::string evil = "</script><img src=x onerror=\"document.title='pwned'\">";
  const std::string dump =
      "2026-12-14 10:00:00\nFull thread dump OpenJDK 64-Bit Server VM (17.0.15+6 mixed mode):\n\n\"" + evil +
      "\" #12 prio=5 os_prio=0 cpu=1.00ms elapsed=10.00s tid=0x00007f0000000001 nid=0x10 runnable  "
      "[0x00007f0000000000]\n"
      "   java.lang.Thread.State: RUNNABLE\n\tat Evil.run(Evil.java:1)\n\n";
  nlohmann::json manifest = {{"format", 1},
                             {"version", "2.7.0"},
                             {"collectors", {{{"name", evil}, {"outcome", "timed out"}, {"error", evil}}}}};
  // The log entry is 100 << 20 zero bytes (100 MiB). The "../../tmp/" name climbs out of any
  // extraction folder, and the last name holds terminal control bytes.
  ASSERT_TRUE(inspect::testing_zip::WriteZip(zip, {{"dump_h/manifest.json", manifest.dump()},
                                                   {"dump_h/threaddump_9.txt", dump},
                                                   {"dump_h/logs/bomb.log", std::string(100 << 20, '\0')},
                                                   {"../../tmp/" + evil + ".txt", "x"},
                                                   {"dump_h/\x1b]0;retitled\x07.log", "x"}}));
  const fs::path page = dir.path() / "hostile.html";
  ToolRun r = gleaner({"inspect", zip.string(), "-o", page.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(strings::Contains(r.out, "dump_h/logs/bomb.log: a zip bomb: ")) << r.out;
  EXPECT_TRUE(strings::Contains(r.out, "../../tmp/</script><img")) << r.out;
  EXPECT_TRUE(strings::Contains(r.out, "name with ..: shown, never used as a path")) << r.out;
  EXPECT_TRUE(strings::Contains(r.out, "dump_h/\\x1b]0;retitled\\x07.log: name with control characters"))
      << r.out;
  // No raw escape byte may reach standard output; the control-character name must be shown as
  // visible \x escapes.
  EXPECT_FALSE(strings::Contains(r.out, "\x1b")) << r.out;
  // Nothing was written but the page.
  std::vector<std::string> names = testing::EntryNames(dir.path());
  // Only the page and the input zip are in the folder, and nothing appeared under /tmp, so no
  // entry was extracted.
  EXPECT_EQ(names, (std::vector<std::string>{"hostile.html", "hostile.zip"}));
  EXPECT_FALSE(fs::exists("/tmp/" + evil + ".txt"));

  testing::Chromium browser;
  ASSERT_TRUE(browser.Start()) << browser.error();
  ASSERT_TRUE(browser.Open("file://" + page.string(), "document.body.dataset.ready")) << browser.error();
  auto seen = browser.Evaluate(R"js([document.title, document.querySelectorAll('img').length,
      document.querySelectorAll('script').length, document.body.innerText,
      performance.getEntriesByType('resource').length])js");
  ASSERT_TRUE(seen) << browser.error();
  // The title is still the page's own, so no injected handler ran.
  EXPECT_EQ((*seen)[0], "Inspection of " + zip.string());
  EXPECT_EQ((*seen)[1], 0);
  // Exactly two scripts: the page's data block and its own script, so the markup in names added
  // none.
  EXPECT_EQ((*seen)[2], 2);  // the data block and the page's own script
  std::string text = (*seen)[3];
  EXPECT_TRUE(strings::Contains(text, "../../tmp/" + evil + ".txt")) << text;  // the name, as text
  EXPECT_TRUE(strings::Contains(text, "Collector " + evil + " timed out")) << text;
  // Either the thread shown with its state or the name anywhere as text passes.
  EXPECT_TRUE(strings::Contains(text, "\"" + evil + "\" (RUNNABLE)") || strings::Contains(text, evil))
      << text;
  EXPECT_EQ((*seen)[4], 0);
}

}  // namespace
}  // namespace gleaner::cli
