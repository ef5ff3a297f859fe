#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "base/strings.h"
#include "testing/temp_dir.h"
#include "testing/umask.h"

namespace gleaner::platform {
namespace {

namespace fs = std::filesystem;

// Reads a whole open file.
std::string readAll(File& f) {
  std::string out;
  char buf[256];
  for (;;) {
    auto n = f.Read(buf, sizeof buf);
    if (!n.ok() || *n == 0) return out;
    out.append(buf, *n);
  }
}

// Below an open folder nothing is reached through a link, wherever on the way it stands; only
// regular files open as files, without blocking on a FIFO or touching a device.
TEST(DirTest, OpensEntriesWithoutFollowingLinks) {
  testing::TempDir dir;
  dir.Write("root/sub/file.txt", "inside");
  dir.Write("outside/file.txt", "OUTSIDE");
  fs::create_directory_symlink(dir.path() / "outside", dir.path() / "root/link-dir");
  fs::create_symlink(dir.path() / "outside/file.txt", dir.path() / "root/sub/link-file");
  ASSERT_EQ(::mkfifo((dir.path() / "root/fifo").c_str(), 0600), 0);
  const std::string r = dir.str() + "/root";
  auto root = Dir::Open(r);
  ASSERT_TRUE(root.ok());

  auto file = root->OpenFile("sub/file.txt");
  ASSERT_TRUE(file.ok()) << file.status().message();
  EXPECT_EQ(readAll(*file), "inside");
  struct Case {
    std::string relative, want;
  } cases[] = {
      {"link-dir/file.txt", r + "/link-dir is not a folder: a link to " + dir.str() + "/outside"},
      {"sub/link-file",
       r + "/sub/link-file is not a regular file: a link to " + dir.str() + "/outside/file.txt"},
      {"fifo", r + "/fifo is not a regular file"},
      {"sub", r + "/sub is not a regular file"},
      {"sub/missing", "open " + r + "/sub/missing: No such file or directory"},
      {"../outside/file.txt", "open " + r + "/../outside/file.txt: Invalid argument"},
      {"sub//file.txt", "open " + r + "/sub//file.txt: Invalid argument"},
  };
  for (const auto& c : cases) {
    auto f = root->OpenFile(c.relative);
    ASSERT_FALSE(f.ok()) << c.relative;
    EXPECT_EQ(f.status().message(), c.want);
  }
  EXPECT_TRUE(root->OpenFile("sub/missing").status().Is(Status::Kind::kNotFound));
  EXPECT_EQ(root->OpenDir("link-dir").status().message(),
            r + "/link-dir is not a folder: a link to " + dir.str() + "/outside");
  EXPECT_EQ(File::OpenRegularForRead("/dev/null").status().message(), "open /dev/null: not a regular file");

  // Following is asked for explicitly, and the folder reached tells where it really is.
  auto linked = root->OpenLinkedDir("link-dir");
  ASSERT_TRUE(linked.ok());
  EXPECT_EQ(*linked->RealPath(), fs::canonical(dir.path() / "outside").string());
  EXPECT_EQ(*root->ReadLink("link-dir"), dir.str() + "/outside");
  EXPECT_TRUE(root->StatEntry("link-dir")->IsLink());
  // Every listing starts at the first entry.
  EXPECT_EQ(root->Read().entries.size(), 3u);
  EXPECT_EQ(root->Read().entries.size(), 3u);
}

// Files and folders the tool makes have exactly the mode asked for, whatever the umask, and a
// replaced file is never written through a link or into someone else's file.
TEST(FileTest, CreatedFilesHaveTheirModeAndReplaceNoTarget) {
  testing::TempDir dir;
  for (mode_t mask : {mode_t{0}, mode_t{0777}}) {
    testing::ScopedUmask umask(mask);
    const std::string f = dir.str() + "/f" + std::to_string(mask);
    ASSERT_TRUE(File::CreateExclusive(f, 0600).ok());
    EXPECT_EQ(Lstat(f)->mode, 0600u) << mask;
    const std::string d = dir.str() + "/d" + std::to_string(mask) + "/inner";
    ASSERT_TRUE(MakeFolders(d, 0700).ok());
    EXPECT_EQ(Lstat(d)->mode, 0700u) << mask;
    const std::string a = dir.str() + "/a" + std::to_string(mask);
    ASSERT_TRUE(File::OpenForAppend(a, 0600).ok());
    EXPECT_EQ(Lstat(a)->mode, 0600u) << mask;
  }
  const fs::path target = dir.Write("target", "untouched");
  fs::create_symlink(target, dir.path() / "link");
  auto replaced = File::OpenForOverwrite(dir.str() + "/link", 0600);
  ASSERT_TRUE(replaced.ok());
  ASSERT_TRUE(replaced->WriteAll("new", 3).ok());
  EXPECT_FALSE(fs::is_symlink(dir.path() / "link"));
  EXPECT_EQ(testing::ReadFile(target), "untouched");
  fs::create_symlink(target, dir.path() / "append-link");
  EXPECT_FALSE(File::OpenForAppend(dir.str() + "/append-link", 0600).ok());
  EXPECT_EQ(testing::ReadFile(target), "untouched");
}

TEST(MakePrivateFolderTest, TakesOnlyItsOwnRealFolder) {
  testing::TempDir dir;
  testing::ScopedUmask umask(0);
  const std::string fresh = dir.str() + "/fresh";
  ASSERT_TRUE(MakePrivateFolder(fresh).ok());
  EXPECT_EQ(Lstat(fresh)->mode, 0700u);
  fs::permissions(fresh, fs::perms::all);
  ASSERT_TRUE(MakePrivateFolder(fresh).ok());  // its own: taken, and made private again
  EXPECT_EQ(Lstat(fresh)->mode, 0700u);

  fs::create_directory(dir.path() / "theirs");
  ASSERT_EQ(::chown((dir.path() / "theirs").c_str(), 65534, 65534), 0);
  EXPECT_EQ(MakePrivateFolder(dir.str() + "/theirs").message(),
            "mkdir " + dir.str() + "/theirs: the folder belongs to another account");
  fs::create_directory_symlink(fresh, dir.path() / "link");
  EXPECT_EQ(MakePrivateFolder(dir.str() + "/link").message(),
            "mkdir " + dir.str() + "/link: Not a directory");
}

// File times beyond the clock's range are held at its edge in mod_time and kept exactly in
// mod_file_time, which a copy's times are set from.
TEST(FileTimeTest, FarTimesClampAndStayExact) {
  testing::TempDir dir;
  const std::string f = dir.Write("far", "x").string();
  const FileTime year2300{10413792000, 123};
  ASSERT_TRUE(SetFileTimes(f, year2300).ok());
  auto info = Lstat(f);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->mod_time, std::chrono::system_clock::time_point::max());
  EXPECT_EQ(info->mod_file_time.seconds, year2300.seconds);
  EXPECT_EQ(info->mod_file_time.nanos, year2300.nanos);
}

// Only a regular file opens; anything else fails at once, without waiting on it.
TEST(FilesTest, OpenRegularForReadRefusesEverythingElse) {
  testing::TempDir dir;
  const fs::path target = dir.Write("target.txt", "hello");
  struct Case {
    const char* name;
    std::function<bool(const fs::path&)> make;  // false: cannot be made here (a device without root)
    const char* reason;                         // "" when the open succeeds
  } cases[] = {
      {"regular file", [&](const fs::path& p) { return fs::copy_file(target, p); }, ""},
      {"link to a regular file",
       [&](const fs::path& p) {
         fs::create_symlink(target, p);
         return true;
       },
       "not a regular file"},
      {"dangling link",
       [](const fs::path& p) {
         fs::create_symlink("/nonexistent/x", p);
         return true;
       },
       "not a regular file"},
      {"fifo without a writer", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; },
       "not a regular file"},
      {"folder", [](const fs::path& p) { return fs::create_directory(p); }, "not a regular file"},
      {"device", [](const fs::path& p) { return ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; },
       "not a regular file"},
      {"missing", [](const fs::path&) { return true; }, "No such file or directory"},
  };
  for (const auto& c : cases) {
    const fs::path p = dir.path() / c.name;
    if (!c.make(p)) {
      EXPECT_EQ(std::string(c.name), "device") << "only a device node needs privileges";
      continue;
    }
    auto f = File::OpenRegularForRead(p.string());
    if (*c.reason == '\0') {
      ASSERT_TRUE(f.ok()) << c.name << ": " << f.status().message();
      char buf[16];
      EXPECT_EQ(f->Read(buf, sizeof buf).value_or(0), 5u);
      auto st = f->Stat();
      ASSERT_TRUE(st.ok());
      EXPECT_TRUE(st->IsRegular());
      EXPECT_EQ(st->size, 5);
      continue;
    }
    ASSERT_FALSE(f.ok()) << c.name;
    EXPECT_EQ(f.status().message(), "open " + p.string() + ": " + c.reason) << c.name;
  }
  EXPECT_TRUE(
      File::OpenRegularForRead((dir.path() / "missing").string()).status().Is(Status::Kind::kNotFound));
}

// Overwriting replaces a link instead of writing through it, and never waits on a FIFO.
TEST(FilesTest, OpenForOverwriteNeverWritesThroughALink) {
  testing::TempDir dir;
  const fs::path victim = dir.Write("victim.txt", "keep");
  auto write = [](const fs::path& p, const std::string& text) {
    auto f = File::OpenForOverwrite(p.string(), 0600);
    if (!f.ok()) return f.status();
    Status s = f->WriteAll(text.data(), text.size());
    return s.ok() ? f->Close() : s;
  };
  const fs::path existing = dir.Write("existing.txt", "old and long");
  ASSERT_TRUE(write(existing, "new").ok());
  EXPECT_EQ(testing::ReadFile(existing), "new");

  for (const fs::path& target : {victim, dir.path() / "dangling"}) {
    const fs::path link = dir.path() / "link.csv";
    fs::create_symlink(target, link);
    ASSERT_TRUE(write(link, "report").ok());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link)));
    EXPECT_EQ(testing::ReadFile(link), "report");
    fs::remove(link);
  }
  EXPECT_EQ(testing::ReadFile(victim), "keep");
  EXPECT_FALSE(fs::exists(dir.path() / "dangling"));

  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(write(fifo, "x").ok());
}

// Temporary files are new, private to their prefix's folder, and get exactly the mode asked for.
TEST(FilesTest, CreateTempMakesANewFileWithTheModeAskedFor) {
  testing::TempDir dir;
  const mode_t old_umask = ::umask(022);
  auto a = File::CreateTemp(dir.str(), ".gleaner.new-", 0775);
  auto b = File::CreateTemp(dir.str() + "/", "update-", 0600);
  ::umask(old_umask);
  ASSERT_TRUE(a.ok()) << a.status().message();
  ASSERT_TRUE(b.ok()) << b.status().message();
  EXPECT_TRUE(strings::StartsWith(a->path(), dir.str() + "/.gleaner.new-")) << a->path();
  EXPECT_EQ(a->path().size(), dir.str().size() + 1 + 13 + 10);
  EXPECT_TRUE(strings::StartsWith(b->path(), dir.str() + "/update-")) << b->path();
  ASSERT_TRUE(a->WriteAll("data", 4).ok());
  ASSERT_TRUE(a->Sync().ok());
  ASSERT_TRUE(a->SetMode(0755).ok());
  ASSERT_TRUE(a->Close().ok());
  EXPECT_EQ(testing::ReadFile(a->path()), "data");
  EXPECT_EQ(static_cast<uint32_t>(fs::status(a->path()).permissions()), 0755u);
  EXPECT_EQ(static_cast<uint32_t>(fs::status(b->path()).permissions()), 0600u);

  EXPECT_TRUE(
      File::CreateTemp((dir.path() / "missing").string(), "x", 0600).status().Is(Status::Kind::kNotFound));
  EXPECT_FALSE(File::CreateTemp(dir.str(), "a/b", 0600).ok());
  EXPECT_FALSE(File::CreateTemp("", "x", 0600).ok());
}

// A library that opens by name, given the descriptor path, writes into the file that was opened,
// even after its name came to be a link to another file.
TEST(FilesTest, DescriptorPathReachesTheOpenFileWhateverItsNameBecame) {
  testing::TempDir dir;
  const fs::path victim = dir.Write("victim.txt", "keep");
  const fs::path name = dir.path() / "cpu.pprof";
  auto f = File::OpenForOverwrite(name.string(), 0600);
  ASSERT_TRUE(f.ok()) << f.status().message();
  fs::rename(name, dir.path() / "moved.pprof");
  fs::create_symlink(victim, name);

  std::ofstream(f->DescriptorPath(), std::ios::binary | std::ios::trunc) << "profile";
  EXPECT_TRUE(f->Close().ok());
  EXPECT_EQ(testing::ReadFile(dir.path() / "moved.pprof"), "profile");
  EXPECT_EQ(testing::ReadFile(victim), "keep");
}

}  // namespace
}  // namespace gleaner::platform
