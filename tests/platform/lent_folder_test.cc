/*
 * Tests LentFolder, which makes a folder under a parent, lends it to another account, and later
 * takes one named file back as the tool's own. Each test runs only as root, under a parent open to
 * all with the sticky bit set, and writes as the borrower through RunUnprivileged. The tests check
 * the owners and modes of the folder and of the taken file. They check that TakeFile refuses
 * links, extra hard links, FIFOs, folders and files over the size bound. They also check that
 * destroying a LentFolder removes it without following links.
 */
#include "platform/lent_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "base/strings.h"
#include "testing/temp_dir.h"
#include "testing/unprivileged.h"

namespace gleaner::platform {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;

constexpr uint32_t kNobody = 65534;
// The borrowing identity for every test: kNobody in both id fields, with no further entries.
const Identity kBorrower{kNobody, kNobody, {}};

// Uses lstat, so a link is described itself rather than its target; a failure is a test failure,
// and a zeroed stat is returned.
struct stat statOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

class LentFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::RunningAsRoot()) GTEST_SKIP() << "lending a folder to another account needs root";
    testing::OpenToAll(parent_.path());
    // With the sticky bit, others may create entries in the parent but may not remove or rename
    // entries they do not own.
    fs::permissions(parent_.path(), fs::perms::sticky_bit, fs::perm_options::add);  // as /tmp
  }

  // Writes `content` into the lent folder as the borrower would.
  static void WriteAsBorrower(const LentFolder& lent, const std::string& name, const std::string& content) {
    // The lambda runs as the unprivileged account, and RunUnprivileged must report that run as
    // successful.
    EXPECT_TRUE(testing::RunUnprivileged([&] {
      std::ofstream out(lent.path() + "/" + name, std::ios::binary);
      out << content;
      ASSERT_TRUE(out.good());
    }));
  }

  // parent_ holds the lent folders; work_ is where taken files land, apart from the parent.
  testing::TempDir parent_, work_;
};

TEST_F(LentFolderTest, TheBorrowersFileComesBackAsTheToolsOwnAndTheFolderGoes) {
  std::string path;
  {
    auto lent = LentFolder::Create(parent_.str(), "gleaner-heapdump-", kBorrower);
    ASSERT_TRUE(lent.ok()) << lent.status().message();
    path = lent->path();
    EXPECT_TRUE(strings::StartsWith(lent->name(), "gleaner-heapdump-"));
    EXPECT_EQ(fs::path(path).parent_path(), parent_.path());
    struct stat st = statOf(path);
    EXPECT_EQ(st.st_uid, kNobody);
    // Masking with 07777 keeps the setuid, setgid and sticky bits too, so the folder must be
    // exactly 0700 with none of them set.
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    WriteAsBorrower(*lent, "dump.hprof", "JAVA PROFILE 1.0.2");
    const fs::path dest = work_.path() / "heapdump_1.hprof";
    // The 18-byte content is within the bound of 1024.
    ASSERT_TRUE(lent->TakeFile("dump.hprof", dest.string(), 1024).ok());
    EXPECT_EQ(ReadFile(dest), "JAVA PROFILE 1.0.2");
    st = statOf(dest);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The file is moved out, not copied: its name in the lent folder is gone.
    EXPECT_FALSE(fs::exists(fs::path(path) / "dump.hprof"));
    // The folder is the tool's again: the borrower can no longer put anything there.
    EXPECT_EQ(statOf(path).st_uid, ::geteuid());
    EXPECT_TRUE(testing::RunUnprivileged(
        [&] { EXPECT_FALSE(std::ofstream(path + "/late").good()) << "the borrower still writes there"; }));
  }
  // Leaving the scope destroyed the LentFolder, and with it the folder.
  EXPECT_FALSE(fs::exists(path));
}

// What the borrower leaves in place of a plain file is refused, and nothing of it is moved.
TEST_F(LentFolderTest, OnlyARegularFileWithOneNameWithinTheBoundComesBack) {
  testing::TempDir elsewhere;
  const fs::path secret = elsewhere.Write("secret", "root's");
  struct Case {
    const char* name;
    std::function<void(const std::string& folder)> arrange;
    uint64_t limit;
    std::string error;  // after "<folder>/dump.hprof"
  };
  // In the too-large case 2048 bytes meet a bound of 1024, and TakeFile must name both numbers.
  const Case kCases[] = {
      {"link", [&](const std::string& f) { fs::create_symlink(secret, f + "/dump.hprof"); }, 1024,
       ": not a regular file"},
      {"second name", [&](const std::string& f) { fs::create_hard_link(secret, f + "/dump.hprof"); }, 1024,
       ": the file has other names"},
      {"fifo", [](const std::string& f) { ASSERT_EQ(::mkfifo((f + "/dump.hprof").c_str(), 0600), 0); }, 1024,
       ": not a regular file"},
      {"folder", [](const std::string& f) { fs::create_directory(f + "/dump.hprof"); }, 1024,
       ": not a regular file"},
      {"too large", [](const std::string& f) { std::ofstream(f + "/dump.hprof") << std::string(2048, 'x'); },
       1024, ": 2048 bytes, more than the 1024 expected"},
  };
  for (const Case& c : kCases) {
    auto lent = LentFolder::Create(parent_.str(), "gleaner-heapdump-", kBorrower);
    ASSERT_TRUE(lent.ok()) << lent.status().message();
    c.arrange(lent->path());
    const fs::path dest = work_.path() / c.name;
    Status taken = lent->TakeFile("dump.hprof", dest.string(), c.limit);
    EXPECT_EQ(taken.message(), lent->path() + "/dump.hprof" + c.error) << c.name;
    // symlink_status is used so that not even a dangling link may appear at dest.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest))) << c.name;
  }
  auto lent = LentFolder::Create(parent_.str(), "gleaner-heapdump-", kBorrower);
  ASSERT_TRUE(lent.ok());
  // When the borrower wrote nothing, TakeFile reports kNotFound.
  EXPECT_TRUE(lent->TakeFile("dump.hprof", (work_.path() / "none").string(), 1).Is(Status::Kind::kNotFound));
  EXPECT_EQ(ReadFile(secret), "root's");
  EXPECT_EQ(statOf(secret).st_nlink, 1u) << "the second name went with the folder";
}

// Whatever the borrower leaves (sub-folders, links) goes with the folder; a link's target stays.
TEST_F(LentFolderTest, RemovalFollowsNoLink) {
  testing::TempDir elsewhere;
  const fs::path kept = elsewhere.Write("kept/file", "x");
  std::string path;
  {
    auto lent = LentFolder::Create(parent_.str(), "gleaner-heapdump-", kBorrower);
    ASSERT_TRUE(lent.ok());
    path = lent->path();
    // Nested folders, a file and a link to a folder outside are made inside the lent folder, and
    // all of them must go.
    fs::create_directories(path + "/a/b");
    std::ofstream(path + "/a/b/c") << "c";
    fs::create_directory_symlink(kept.parent_path(), path + "/a/link");
  }
  EXPECT_FALSE(fs::exists(path));
  // Removal deleted the link but not the folder it pointed to, nor that folder's file.
  EXPECT_EQ(ReadFile(kept), "x");
}

// To a file system of its own, the file is copied within the bound.
TEST_F(LentFolderTest, AcrossFileSystemsTheFileIsCopied) {
  struct stat shm {
  }, work{};
  // A take across file systems cannot be a rename, so the test needs /dev/shm on a device other
  // than work_'s and skips otherwise.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(work_.str().c_str(), &work) != 0 || shm.st_dev == work.st_dev)
    GTEST_SKIP() << "needs /dev/shm on a file system of its own";
  auto lent = LentFolder::Create("/dev/shm", "gleaner-test-", kBorrower);
  ASSERT_TRUE(lent.ok()) << lent.status().message();
  // 3 MiB is written against a 4 MiB bound, so the copy must carry every byte.
  WriteAsBorrower(*lent, "dump.hprof", std::string(3 << 20, 'h'));
  const fs::path dest = work_.path() / "copied.hprof";
  ASSERT_TRUE(lent->TakeFile("dump.hprof", dest.string(), 4 << 20).ok());
  EXPECT_EQ(fs::file_size(dest), 3u << 20);
  // The copied file gets the same 0600 mode as a renamed one, and the borrower's original is
  // removed.
  EXPECT_EQ(statOf(dest).st_mode & 07777, 0600u);
  EXPECT_FALSE(fs::exists(lent->path() + "/dump.hprof"));
}

}  // namespace
}  // namespace gleaner::platform
