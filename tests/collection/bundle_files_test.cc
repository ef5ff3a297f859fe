// What packaging left, found as the closing line and the result document name it.
#include "collection/bundle_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/strings.h"
#include "testing/temp_dir.h"

namespace gleaner::collection {
namespace {

namespace fs = std::filesystem;

// Each case makes its files in a fresh folder beside the path d. FindBundle is expected to prefer
// the sealed .p7m form over the plain zip, to list chunks in order, and to fall back to the folder
// only when no zip form exists. TotalBytes sums 4 bytes per file, or the 8 bytes inside the
// folder.
TEST(BundleFilesTest, FindsTheSealedZipTheZipTheirChunksOrTheFolder) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // made beside the work folder (which is made when "folder")
    bool folder;
    std::vector<std::string> want;  // base names, in order
    bool want_folder;
  };
  const Case kCases[] = {
      {"zip", {"d.zip"}, false, {"d.zip"}, false},
      {"chunks", {"d.zip_chunk000", "d.zip_chunk001"}, false, {"d.zip_chunk000", "d.zip_chunk001"}, false},
      {"sealed before plain", {"d.zip", "d.zip.p7m"}, false, {"d.zip.p7m"}, false},
      {"sealed chunks",
       {"d.zip.p7m_chunk000", "d.zip.p7m_chunk001"},
       false,
       {"d.zip.p7m_chunk000", "d.zip.p7m_chunk001"},
       false},
      {"folder kept", {}, true, {"d"}, true},
      {"nothing", {}, false, {}, false},
  };
  for (const Case& c : kCases) {
    testing::TempDir dir;
    for (const std::string& f : c.files) dir.Write(f, "1234");
    // Writing a file under d also creates the folder d.
    if (c.folder) dir.Write("d/a.txt", "12345678");
    Bundle b = FindBundle((dir.path() / "d").string());
    std::vector<std::string> names;
    for (const BundleFile& f : b.files) names.push_back(fs::path(f.path).filename());
    EXPECT_EQ(names, c.want) << c.what;
    EXPECT_EQ(b.folder, c.want_folder) << c.what;
    EXPECT_EQ(b.TotalBytes(), c.folder ? 8u : 4u * c.want.size()) << c.what;
  }
}

// A symlink named as the zip is not taken as the zip, so its target's content is never counted.
TEST(BundleFilesTest, ALinkInPlaceOfTheZipIsNoBundle) {
  testing::TempDir dir;
  dir.Write("elsewhere", "secret");
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "d.zip");
  EXPECT_TRUE(FindBundle((dir.path() / "d").string()).files.empty());
}

// Of the seven outcomes, error and timed out count as failed, skipped and not supported count as
// skipped, and interrupted is in no count.
TEST(BundleFilesTest, ClosingLineCountsTheOutcomes) {
  Manifest m;
  for (Outcome o : {Outcome::kDone, Outcome::kDone, Outcome::kError, Outcome::kTimedOut, Outcome::kSkipped,
                    Outcome::kNotSupported, Outcome::kInterrupted}) {
    CollectorRecord r;
    r.outcome = o;
    m.collectors.push_back(r);
  }
  // Two chunks of 1 MiB each print as 2 MiB, and 4300 ms prints as 4.3 s; the first chunk is named
  // and the rest are counted.
  Bundle chunks{"/w/d", false, {{"/w/d.zip_chunk000", 1024 * 1024}, {"/w/d.zip_chunk001", 1024 * 1024}}};
  EXPECT_EQ(ClosingLine(chunks, m, std::chrono::milliseconds(4300)),
            "Bundle /w/d.zip_chunk000 and 1 more chunks (2 MiB in all), made in 4.3 s: 2 done, 2 failed, "
            "2 skipped; manifest.json has each collector's outcome");
  // An empty Bundle gives the no-bundle wording, and a zero duration prints as 0.0 s.
  EXPECT_TRUE(strings::StartsWith(ClosingLine(Bundle{}, m, {}), "No bundle was written, made in 0.0 s: "));
}

}  // namespace
}  // namespace gleaner::collection
