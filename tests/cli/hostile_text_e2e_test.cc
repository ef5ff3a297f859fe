// Text that other accounts wrote never reaches the terminal raw: the built program against the
// sample runtime (a real JVM) started from a home whose name carries terminal escapes, with a
// file named likewise that the copy cannot take. Results and log records show such text with
// visible \xNN escapes; the only escapes on the terminal are the log records' own colours.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/strings.h"
#include "platform/subprocess.h"
#include "testing/sample_home.h"
#include "testing/sample_runtime.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace gleaner::cli {
namespace {

namespace fs = std::filesystem;

// A window title, a screen clear, and CSI as the single byte 0x9B.
constexpr const char* kHostile = "\x1b]0;owned\x07\x1b[2J\x9b";
constexpr const char* kShown = "\\x1b]0;owned\\x07\\x1b[2J\\x9b";

platform::ProcessResult gleaner(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {GLEANER_BINARY, "--script"};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::RunOptions options;
  options.timeout = std::chrono::minutes(5);
  auto r = testing::RealParts().runner->Run(argv, options);
  EXPECT_TRUE(r.ok()) << r.status().message();
  return r.ok() ? *r : platform::ProcessResult{};
}

// `text` without the log records' own colour escapes.
std::string withoutRecordColours(std::string text) {
  for (const char* colour : {"\x1b[31m", "\x1b[33m", "\x1b[36m", "\x1b[37m", "\x1b[0m"})
    text = strings::ReplaceAll(text, colour, "");
  return text;
}

void expectNothingRaw(const std::string& text, const std::string& what) {
  const std::string bare = withoutRecordColours(text);
  for (char c : {'\x1b', '\x07', '\x9b'})
    EXPECT_EQ(bare.find(c), std::string::npos)
        << what << " holds byte " << int(static_cast<unsigned char>(c)) << ":\n"
        << text;
}

TEST(HostileTextE2ETest, OthersTextIsShownCleanedInResultsAndLogs) {
  testing::TempDir dir;
  const fs::path home = dir.path() / (std::string("vorn") + kHostile);
  testing::BuildSampleHome(home);
  ASSERT_EQ(::mkfifo((home / "conf" / (std::string("queue") + kHostile)).c_str(), 0600), 0);
  testing::SampleRuntime runtime(home);
  ASSERT_TRUE(runtime.Start()) << runtime.error();
  const std::string shown_home = dir.str() + "/vorn" + kShown;

  platform::ProcessResult pids = gleaner({"-d", "pids"});
  EXPECT_TRUE(strings::Contains(pids.out, std::to_string(runtime.pid()) + " 4.4.0 " + shown_home + "\n"))
      << pids.out;
  expectNothingRaw(pids.out, "the pids output");
  expectNothingRaw(pids.err, "the pids log");
  EXPECT_TRUE(strings::Contains(pids.err, shown_home)) << pids.err;

  // An id that is no runtime's lists the runtimes.
  platform::ProcessResult missing = gleaner({"download", "-p", "1", "-o", "conf", "--workdir", dir.str()});
  EXPECT_TRUE(strings::Contains(missing.out, std::to_string(runtime.pid()) + " " + shown_home + "\n"))
      << missing.out;
  expectNothingRaw(missing.out, "the not-found listing");

  platform::ProcessResult download =
      gleaner({"download", "-p", std::to_string(runtime.pid()), "-o", "conf", "--workdir", dir.str()});
  expectNothingRaw(download.out, "the download output");
  expectNothingRaw(download.err, "the download log");
  EXPECT_TRUE(strings::Contains(download.err, std::string("queue") + kShown)) << download.err;
}

}  // namespace
}  // namespace gleaner::cli
