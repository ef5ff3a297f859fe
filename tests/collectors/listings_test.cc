/*
 * Tests the collectors that describe the home folder in files under the work folder: FilesListing
 * writes listing_<pid>.txt, one "name | checksum | size | time | path" row per entry; TreeListing
 * writes an indented tree_<pid>.txt; DiskUsage writes diskusage_<pid>.txt, whose text is checked
 * through du::DiskUsage::Report. The ListingsTest fixture builds home and work in a temporary
 * folder opened to all, so tests can run collectors with RunUnprivileged, and listing() runs
 * FilesListing and splits its rows. The cases cover links, a FIFO, unreadable entries,
 * out-of-range times, the per-file size cap, the depth bound and a stop request.
 */
#include "collectors/listings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <stop_token>

#include "base/sha256.h"
#include "base/strings.h"
#include "base/time_format.h"
#include "collectors/disk_usage.h"
#include "fsutil/tree_walk.h"
#include "platform/files.h"
#include "testing/nested_folders.h"
#include "testing/sample_home.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"
#include "testing/unprivileged.h"

namespace gleaner::collectors {
namespace {

namespace fs = std::filesystem;
using ListFn = Result<std::string> (*)(const Context&, const discovery::VornProcess&, const std::string&);

// The checksum the empty file's row must carry.
constexpr const char* kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

class ListingsTest : public ::testing::Test {
 protected:
  // Opening the temp folder and work to all lets the unprivileged runs reach the home and write
  // their output there; pid 321 fixes the output file names.
  void SetUp() override {
    testing::OpenToAll(tmp_.path());
    home_ = tmp_.str() + "/home";
    work_ = tmp_.str() + "/work";
    fs::create_directories(home_);
    fs::create_directories(work_);
    testing::OpenToAll(work_);
    vp_.Pid = 321;
    vp_.VornHome = home_;
  }
  fs::path write(const std::string& rel, const std::string& content) {
    // Paths are relative to the home; the full path written is returned.
    return tmp_.Write("home/" + rel, content);
  }

  // The listing's lines as (name, checksum, size, time, path) fields.
  std::vector<std::vector<std::string>> listing() {
    auto got = FilesListing(Context(testing::RealParts()), vp_, work_);
    return rowsOf(got);
  }
  std::vector<std::vector<std::string>> rowsOf(const Result<std::string>& got) {
    EXPECT_TRUE(got.ok()) << got.status().message();
    EXPECT_EQ(got.value_or(""), work_ + "/listing_321.txt");
    std::vector<std::vector<std::string>> rows;
    std::string text = testing::ReadFile(work_ + "/listing_321.txt");
    for (auto line : strings::Lines(text)) {
      // Split keeps empty fields, so a folder's row still has five fields with an empty checksum.
      if (!line.empty()) rows.push_back(strings::Split(line, " | "));
    }
    return rows;
  }

  testing::TempDir tmp_;
  std::string home_, work_;
  discovery::VornProcess vp_;
};

// Rows come in post-order, a folder's contents before the folder: b, d, c, a.
TEST_F(ListingsTest, FolderContentsComeFirstAndFoldersAddUpTheirFiles) {
  write("a/b", std::string(10, 'b'));
  write("a/c/d", std::string(5, 'd'));
  auto when = std::chrono::system_clock::now() - std::chrono::hours(30);
  ASSERT_TRUE(platform::SetFileTimes(home_ + "/a/b", when, when).ok());
  auto rows = listing();
  ASSERT_EQ(rows.size(), 4u);
  std::vector<std::string> names, sizes;
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 5u);
    names.push_back(r[0]);
    sizes.push_back(r[2]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"b", "d", "c", "a"}));
  // A folder's size adds up the regular files below it: c holds d's 5 bytes, and a holds 10 + 5 =
  // 15.
  EXPECT_EQ(sizes, (std::vector<std::string>{"10", "5", "5", "15"}));
  EXPECT_EQ(rows[0][1], Sha256::Hex(std::string(10, 'b')));
  EXPECT_EQ(rows[0][3], timefmt::RFC3339Local(when));
  EXPECT_EQ(rows[0][4], home_ + "/a/b");
  EXPECT_EQ(rows[3][4], home_ + "/a");
  // A folder's checksum column is empty.
  std::string text = testing::ReadFile(work_ + "/listing_321.txt");
  EXPECT_NE(text.find("\nc |  | 5 | "), std::string::npos) << text;
}

TEST_F(ListingsTest, ChecksumsOfEmptyLargeLinkedAndSpecialFiles) {
  // Over 3 MiB, with bytes following i*7919 % 251 so the content is not one repeated value.
  std::string large(3 * 1024 * 1024 + 7, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7919 % 251);
  write("empty", "");
  write("large.bin", large);
  write("dir/inner.txt", "inner");
  fs::create_symlink("large.bin", home_ + "/link-to-file");
  fs::create_directory_symlink(home_, home_ + "/dir/link-to-home");
  // A link that points at itself: following it would fail, so it must only be listed.
  fs::create_symlink("loop", home_ + "/loop");
  ASSERT_EQ(::mkfifo((home_ + "/fifo").c_str(), 0644), 0);
  std::map<std::string, std::vector<std::string>> by_name;
  for (auto& r : listing()) by_name[r[0]] = r;
  // Eight rows: empty, large.bin, dir, inner.txt, link-to-file, link-to-home, loop and fifo.
  EXPECT_EQ(by_name.size(), 8u);
  EXPECT_EQ(by_name["empty"][1], kEmptySha);
  EXPECT_EQ(by_name["large.bin"][1], Sha256::Hex(large));
  // Links are listed with their target and never read.
  EXPECT_EQ(by_name["link-to-file"][1], "");
  EXPECT_EQ(by_name["link-to-file"][4], home_ + "/link-to-file -> large.bin");
  EXPECT_EQ(by_name["link-to-home"][4], home_ + "/dir/link-to-home -> " + home_);
  EXPECT_EQ(by_name["link-to-home"][1], "");  // never walked, so no loop
  EXPECT_EQ(by_name["loop"][1], "");
  EXPECT_EQ(by_name["fifo"][1], "");  // not read: it would wait for a writer
  // dir's size counts only inner.txt's 5 bytes.
  EXPECT_EQ(by_name["dir"][2], "5");  // the link inside is not a regular file
}

// File times beyond the clock's range (after 2262) stand at its edge, never wrap around to
// another century.
TEST_F(ListingsTest, TimesBeyondTheClocksRangeAreClamped) {
  // Each case gives a file time in seconds and the year its listed time must start with; the file
  // names say which year is meant.
  struct Case {
    const char* name;
    int64_t seconds;
    const char* year;
  } cases[] = {
      {"year-2300", 10413792000, "2262-"},
      {"year-9999", 253402300799, "2262-"},
      {"year-2099", 4070908800, "2099-"},
  };
  for (const auto& c : cases) {
    write(c.name, "x");
    ASSERT_TRUE(platform::SetFileTimes(home_ + "/" + c.name, platform::FileTime{c.seconds, 0}).ok())
        << c.name;
  }
  std::map<std::string, std::vector<std::string>> by_name;
  for (auto& r : listing()) by_name[r[0]] = r;
  for (const auto& c : cases) {
    // The local zone may move the edge by a day; the year stays.
    EXPECT_TRUE(strings::StartsWith(by_name[c.name][3], c.year)) << c.name << ": " << by_name[c.name][3];
  }
  // The tree puts each file's time in parentheses after its name and clamps it the same way.
  auto tree = TreeListing(Context(testing::RealParts()), vp_, work_);
  ASSERT_TRUE(tree.ok());
  EXPECT_TRUE(strings::Contains(testing::ReadFile(*tree), "year-2300 (2262-")) << testing::ReadFile(*tree);
}

// A link to a file outside the home is listed with its target; nothing of the target is read.
TEST_F(ListingsTest, LinksOutOfTheHomeAreListedNotRead) {
  // The target lies outside the home; its content must never show up in the listing.
  const std::string secret = tmp_.Write("outside/secret", "TOP-SECRET").string();
  write("conf/a.conf", "a");
  fs::create_symlink(secret, home_ + "/conf/x");
  fs::create_directory_symlink(tmp_.str() + "/outside", home_ + "/conf/dir-link");
  std::map<std::string, std::vector<std::string>> by_name;
  for (auto& r : listing()) by_name[r[0]] = r;
  EXPECT_EQ(by_name["x"][1], "");
  EXPECT_EQ(by_name["x"][4], home_ + "/conf/x -> " + secret);
  EXPECT_EQ(by_name["dir-link"][4], home_ + "/conf/dir-link -> " + tmp_.str() + "/outside");
  // No row named secret: the directory link is not walked, so the outside folder's file is never
  // listed.
  EXPECT_EQ(by_name.count("secret"), 0u);
  EXPECT_EQ(by_name["conf"][2], "1");  // only the regular file counts
}

TEST_F(ListingsTest, UnreadableEntries) {
  write("open/file", "1");
  write("locked/inside", "22");
  write("secret", "333");
  // Taken before the unprivileged run, since locked's row shows the folder's own lstat size when
  // its contents cannot be read.
  fs::permissions(home_ + "/locked", fs::perms::none);
  fs::permissions(home_ + "/secret", fs::perms::none);
  auto locked_size = platform::Lstat(home_ + "/locked")->size;
  EXPECT_TRUE(testing::RunUnprivileged([&] {
    // Without rights, locked shows no contents; the order is locked, open's file, open, then
    // secret.
    auto rows = listing();
    std::vector<std::string> names;
    for (const auto& r : rows) names.push_back(r[0]);
    EXPECT_EQ(names, (std::vector<std::string>{"locked", "file", "open", "secret"}));
    EXPECT_EQ(rows[0][2], std::to_string(locked_size));  // its own size, no contents
    // An unreadable file keeps its stat size, and its checksum column holds the open error instead
    // of a digest.
    EXPECT_EQ(rows[3][1], "open " + home_ + "/secret: Permission denied");
    EXPECT_EQ(rows[3][2], "3");

    // An unreadable home gives no listing; its tree has the root line only.
    fs::path inner = home_ + "/locked";
    discovery::VornProcess locked = vp_;
    locked.VornHome = inner.string();
    // FilesListing fails when the home itself cannot be opened, while TreeListing still succeeds
    // with the root line alone.
    EXPECT_EQ(FilesListing(Context(testing::RealParts()), locked, work_).status().message(),
              "Can't create listing, open " + inner.string() + ": Permission denied");
    auto tree = TreeListing(Context(testing::RealParts()), locked, work_);
    ASSERT_TRUE(tree.ok());
    EXPECT_EQ(testing::ReadFile(*tree), inner.string() + "\n");
  }));
}

// The tree holds the root and a, b, c, d, up, e, empty and locked; x is absent because locked
// cannot be read as the unprivileged account.
TEST_F(ListingsTest, TreeListing) {
  write("a/b", "");
  write("a/c/d", "");
  write("e", "");
  fs::create_directories(home_ + "/empty");
  fs::create_directory_symlink(home_, home_ + "/a/c/up");
  write("locked/x", "");
  fs::permissions(home_ + "/locked", fs::perms::none);
  auto when = std::chrono::system_clock::now() - std::chrono::hours(5);
  ASSERT_TRUE(platform::SetFileTimes(home_ + "/e", when, when).ok());
  EXPECT_TRUE(testing::RunUnprivileged([&] {
    auto got = TreeListing(Context(testing::RealParts()), vp_, work_);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, work_ + "/tree_321.txt");
    std::string text = testing::ReadFile(*got);
    auto lines = strings::Lines(text);
    ASSERT_EQ(lines.size(), 9u) << text;  // the root and 8 entries
    EXPECT_EQ(lines[0], home_);
    auto has = [&](const std::string& s) { return text.find(s) != std::string::npos; };
    // A folder's bracketed number is how many entries it directly holds: a has b and c, c has d
    // and up, and locked shows 0 since it cannot be read.
    EXPECT_TRUE(has("[2]  a\n")) << text;
    EXPECT_TRUE(has("[2]  c\n")) << text;
    EXPECT_TRUE(has("[0]  empty\n")) << text;
    EXPECT_TRUE(has("[0]  locked\n")) << text;
    EXPECT_TRUE(has("e (" + timefmt::RFC3339Local(when) + ")\n")) << text;
    // A link shows its target and time and is not followed, so the link back to the home adds no
    // entries.
    EXPECT_TRUE(has("up -> " + home_ + " (")) << text;
    EXPECT_FALSE(has(" x (")) << text;
  }));
}

// Used is what files take (the size less every free byte); the usage is its share of what an
// unprivileged account may have, as df shows it. A volume that keeps many blocks back (here 155 of
// 252 GiB free, 78 GiB of them for the user) read 69.5 % used where df said 20 %.
TEST_F(ListingsTest, DiskUsageReport) {
  // The three values print as Free, Size and Available, each divided by 2^20 into MBytes. Used is
  // Size less Available, and Usage is Used / (Used + Free). Case one: 100 − 30 = 70 GiB used and
  // 70 / 95 = 73.684212 %. Zero sizes give 0/0, printed as NaN.
  constexpr uint64_t kGiB = 1024ull * 1024 * 1024;
  struct Case {
    du::DiskUsage usage;
    std::string want;
  } cases[] = {
      {{25 * kGiB, 100 * kGiB, 30 * kGiB},
       "Base path: /h\nFree: 25600 MBytes\nAvailable: 30720 MBytes\nSize: 102400 MBytes\nUsed: 71680 MBytes\n"
       "Usage: 73.684212 %\n\n"},
      {{78 * kGiB, 252 * kGiB, 233 * kGiB},
       "Base path: /h\nFree: 79872 MBytes\nAvailable: 238592 MBytes\nSize: 258048 MBytes\nUsed: 19456 "
       "MBytes\n"
       "Usage: 19.587629 %\n\n"},
      {{0, 100 * kGiB, 0},
       "Base path: /h\nFree: 0 MBytes\nAvailable: 0 MBytes\nSize: 102400 MBytes\nUsed: 102400 MBytes\n"
       "Usage: 100.000000 %\n\n"},
      {{0, 0, 0},
       "Base path: /h\nFree: 0 MBytes\nAvailable: 0 MBytes\nSize: 0 MBytes\nUsed: 0 MBytes\nUsage: NaN "
       "%\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.usage.Report("/h"), c.want);
}

TEST_F(ListingsTest, EachCollectorOnTheSampleHome) {
  // The sample home gives every collector real content; the project file's row must hold its
  // digest.
  testing::BuildSampleHome(home_);
  auto rows = listing();
  bool found = false;
  for (const auto& r : rows) {
    if (r[4] == home_ + "/apps/orders-api/pom.xml") {
      found = true;
      EXPECT_EQ(r[1], Sha256::Hex(testing::ReadFile(r[4])));
    }
  }
  EXPECT_TRUE(found);
  auto tree = TreeListing(Context(testing::RealParts()), vp_, work_);
  ASSERT_TRUE(tree.ok());
  EXPECT_TRUE(strings::StartsWith(testing::ReadFile(*tree), home_ + "\n"));
  auto disk = DiskUsage(Context(testing::RealParts()), vp_, work_);
  ASSERT_TRUE(disk.ok()) << disk.status().message();
  EXPECT_EQ(*disk, work_ + "/diskusage_321.txt");
  std::string report = testing::ReadFile(*disk);
  auto lines = strings::Lines(report);
  // The disk report has seven lines, the first six starting with these labels in order, and the
  // base path is the home.
  ASSERT_EQ(lines.size(), 7u);
  const char* prefixes[] = {"Base path: ", "Free: ", "Available: ", "Size: ", "Used: ", "Usage: "};
  for (size_t i = 0; i < 6; ++i) EXPECT_TRUE(strings::StartsWith(lines[i], prefixes[i])) << lines[i];
  EXPECT_EQ(lines[0], "Base path: " + home_);
}

TEST_F(ListingsTest, FailuresWithoutAHome) {
  discovery::VornProcess none;
  // A process with no home gets the same error from all three collectors.
  for (ListFn fn : {FilesListing, TreeListing, DiskUsage}) {
    EXPECT_EQ(fn(Context(testing::RealParts()), none, work_).status().message(), "Vorn home is required");
  }
  discovery::VornProcess missing = vp_;
  missing.VornHome = home_ + "/missing";
  // A home that does not exist surfaces the OS error text, wrapped in each collector's own prefix.
  EXPECT_EQ(DiskUsage(Context(testing::RealParts()), missing, work_).status().message(),
            "failed to calculate disk usage, statvfs " + missing.VornHome + ": No such file or directory");
  EXPECT_EQ(FilesListing(Context(testing::RealParts()), missing, work_).status().message(),
            "Can't create listing, open " + missing.VornHome + ": No such file or directory");
}

// A file above the per-file cap is listed with its size and time but not read (a sparse 5 GB
// file took minutes); a stop (Ctrl-C) ends the digests between two blocks.
TEST_F(ListingsTest, DigestsAreBoundedAndStopWhenAsked) {
  write("small.txt", "abc");
  write("big.bin", "");
  // The file is made sparse by resizing, so it is never written; above the cap its row has size
  // and time but a reason instead of a digest.
  fs::resize_file(home_ + "/big.bin", 5'000'000'000);
  std::map<std::string, std::vector<std::string>> by_name;
  for (auto& r : listing()) by_name[r[0]] = r;
  EXPECT_EQ(by_name["big.bin"][1], "not hashed: larger than 512 MiB (GLEANER_COPY_MAX_FILE)");
  EXPECT_EQ(by_name["big.bin"][2], "5000000000");
  EXPECT_EQ(by_name["big.bin"][3], timefmt::RFC3339Local(platform::Stat(home_ + "/big.bin")->mod_time));
  EXPECT_EQ(by_name["small.txt"][1], Sha256::Hex("abc"));

  std::stop_source stop;
  // The stop is requested before the call; the output goes to a separate folder so the earlier
  // listing file stays as it was.
  stop.request_stop();
  auto got = FilesListing(Context(testing::RealParts(), nullptr, stop.get_token()), vp_, work_ + "/stopped");
  EXPECT_TRUE(got.status().Is(Status::Kind::kInterrupted)) << got.status().message();
  // The error is of kind interrupted and names the read of small.txt where the digests ended.
  EXPECT_EQ(got.status().message(), "Can't create listing, read " + home_ + "/small.txt: interrupted");
}

// 19,000 nested folders: both listings walk to the depth bound and say where they stopped.
TEST_F(ListingsTest, DeeplyNestedFoldersAreListedToTheDepthBound) {
  write("conf/a.conf", "a");
  // The home's entries are at depth 1, so the loop builds the path of the deepest listed level:
  // conf plus kDefaultWalkMaxDepth − 1 levels of d.
  testing::NestedFolders nest(home_ + "/conf", "d", 19000);
  // The home's entries are at depth 1: conf, then the levels of d from depth 2 on.
  std::string deepest = home_ + "/conf";
  for (int i = 1; i < fsutil::kDefaultWalkMaxDepth; ++i) deepest += "/d";
  auto rows = listing();
  size_t cut = 0;
  for (const auto& r : rows) {
    // Only the row at the bound carries this text instead of a checksum; nothing below it is
    // listed.
    if (r[1] != "not listed: deeper than 256 levels (GLEANER_WALK_MAX_DEPTH)") continue;
    ++cut;
    EXPECT_EQ(r[4], deepest);
  }
  EXPECT_EQ(cut, 1u);
  EXPECT_EQ(rows.size(), 1u + 1 + 255);  // a.conf, conf, and 255 levels of d
  auto tree = TreeListing(Context(testing::RealParts()), vp_, work_);
  ASSERT_TRUE(tree.ok());
  std::string text = testing::ReadFile(*tree);
  size_t cut_lines = 0;
  for (auto line : strings::Lines(text)) {
    if (strings::EndsWith(line, "]  d (not listed: deeper than 256 levels, GLEANER_WALK_MAX_DEPTH)"))
      ++cut_lines;
  }
  // Only the end of the text is printed on failure, as the whole tree is very long.
  EXPECT_EQ(cut_lines, 1u) << text.substr(text.size() - 2000);
  // The tree has one line more than the listing: its root line.
  EXPECT_EQ(strings::Lines(text).size(), 1u + 1 + 1 + 255) << "the root, conf, a.conf and the levels of d";
}

}  // namespace
}  // namespace gleaner::collectors
