// What collectors write: private files, never through a link placed in the way, and a failed
// collector, with the write error, for a file that could not be written.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/strings.h"
#include "collectors/home_extraction.h"
#include "collectors/host_info.h"
#include "collectors/java_runner.h"
#include "collectors/listings.h"
#include "platform/files.h"
#include "testing/sample_home.h"
#include "testing/small_filesystem.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"
#include "testing/umask.h"

namespace gleaner::collectors {
namespace {

namespace fs = std::filesystem;

TEST(SaveToFileTest, WritesAPrivateFileAndReplacesALinkInTheWay) {
  testing::TempDir dir;
  // With umask 0, the 0600 check below shows that saveToFile sets the mode itself rather than
  // inheriting it from the umask.
  testing::ScopedUmask open_umask(0);
  const fs::path target = dir.Write("elsewhere/target", "untouched");
  fs::create_directories(dir.path() / "work");
  // The output name is a symlink to a file outside the work folder; saveToFile must replace the
  // link, not write through it.
  fs::create_symlink(target, dir.path() / "work/out.txt");
  auto saved = saveToFile(dir.str() + "/work", "out.txt", "content");
  ASSERT_TRUE(saved.ok()) << saved.status().message();
  EXPECT_EQ(*saved, dir.str() + "/work/out.txt");
  EXPECT_FALSE(fs::is_symlink(*saved));
  EXPECT_EQ(testing::ReadFile(*saved), "content");
  EXPECT_EQ(platform::Lstat(*saved)->mode, 0600u);
  EXPECT_EQ(testing::ReadFile(target), "untouched");

  // Missing folders are not created, and the error names the path twice: once as the file being
  // written and once in the failed open.
  auto missing = saveToFile(dir.str() + "/no/such/folder", "out.txt", "content");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.status().message(), "Error written file " + dir.str() + "/no/such/folder/out.txt, open " +
                                            dir.str() + "/no/such/folder/out.txt: No such file or directory");
}

// On a full disk every collector that writes fails with the write error: none reports an empty or
// partial file as done.
TEST(SaveToFileTest, AFullDiskFailsTheCollectorWithTheWriteError) {
  // Runs only where a 256 KiB filesystem can be mounted for the test; otherwise the test is
  // skipped with the reason.
  testing::SmallFilesystem small(256 * 1024);
  if (!small.mounted()) GTEST_SKIP() << small.reason();
  testing::TempDir dir;
  // The sample home lives in an ordinary temp folder, so collectors read freely and only their
  // writes land on the full filesystem.
  testing::BuildSampleHome(dir.path() / "home");
  discovery::VornProcess vp;
  vp.Pid = 4711;
  vp.VornHome = (dir.path() / "home").string();
  vp.VornVersion = "4.4.0";
  small.Fill();

  Options opts;
  opts.LogFilesMaxAge = 0;
  struct Case {
    const char* name;
    CollectorFn fn;
    const Options* options;
  } cases[] = {
      {"SaveVornProcess", SaveVornProcess, nullptr},
      {"OSInfo", OSInfo, nullptr},
      {"FilesListing", FilesListing, nullptr},
      {"TreeListing", TreeListing, nullptr},
      {"ExtractConfFolder", ExtractConfFolder, nullptr},
      {"ExtractLogsFolder", ExtractLogsFolder, &opts},
      {"ExtractLogsFolder without options", ExtractLogsFolder, nullptr},
  };
  for (const auto& c : cases) {
    const std::string work = small.str() + "/" + c.name;
    ASSERT_TRUE(platform::MakeFolders(work, 0700).ok());
    // A Context is built with options only for cases that have them, so ExtractLogsFolder runs
    // both with and without options.
    auto got =
        c.fn(c.options ? Context(testing::RealParts(), c.options) : Context(testing::RealParts()), vp, work);
    // On an unexpected success, the message prints the path the collector reported.
    ASSERT_FALSE(got.ok()) << c.name << " reported " << *got;
    // Each collector's error must carry the operating system's full-disk message, not an error of
    // its own making.
    EXPECT_TRUE(strings::Contains(got.status().message(), "No space left on device"))
        << c.name << ": " << got.status().message();
  }
}

}  // namespace
}  // namespace gleaner::collectors
