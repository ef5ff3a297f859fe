#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "testing/temp_dir.h"

namespace gleaner::platform {
namespace {

namespace fs = std::filesystem;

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
