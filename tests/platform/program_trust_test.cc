/*
 * Checks ResolveTrustedProgram. It resolves a path through its links and refuses it when any
 * account other than root or the given identity could change the file or a folder on the way. The
 * error names the first such path and who could change it. The layout cases need root to hand
 * files to other accounts, so they are skipped otherwise.
 */
#include "platform/program_trust.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "testing/temp_dir.h"
#include "testing/unprivileged.h"

namespace gleaner::platform {
namespace {
namespace fs = std::filesystem;

constexpr uint32_t kNobody = 65534;

// lchown changes a link itself rather than its target. A failed ASSERT here ends only this helper,
// not the calling test.
void chown(const fs::path& path, uint32_t uid, uint32_t gid) {
  ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0);
}

TEST(ProgramTrustTest, SystemProgramsResolveThroughTheirLinks) {
  Identity me{static_cast<uint32_t>(geteuid()), static_cast<uint32_t>(getegid()), {}};
  auto sh = ResolveTrustedProgram("/bin/sh", me);
  ASSERT_TRUE(sh.ok()) << sh.status().message();
  // The result is the canonical path, so a /bin/sh that is a link comes back as its target.
  EXPECT_EQ(*sh, fs::canonical("/bin/sh").string());
}

// Layouts below a root-owned 0700 temporary folder, each checked by root.
TEST(ProgramTrustTest, OnlyRootAndWeMayBeAbleToChangeIt) {
  if (!testing::RunningAsRoot()) GTEST_SKIP() << "laying out other accounts' files needs root";
  const Identity root{0, 0, {}};
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> arrange;  // the program is dir/jdk/bin/java
    const char* want;                                  // error text after dir; empty: trusted
  } cases[] = {
      {"root's", [](const fs::path&) {}, ""},
      {"file of another account", [](const fs::path& d) { chown(d / "jdk/bin/java", kNobody, kNobody); },
       "/jdk/bin/java can be changed by uid 65534"},
      {"folder of another account", [](const fs::path& d) { chown(d / "jdk", kNobody, 0); },
       "/jdk can be changed by uid 65534"},
      {"writable by everyone", [](const fs::path& d) { fs::permissions(d / "jdk/bin/java", fs::perms::all); },
       "/jdk/bin/java can be changed by any account"},
      {"folder writable by another group",
       [](const fs::path& d) {
         // Group write is refused here only because the group is 65534. The next case adds the
         // same bit under root's group and is trusted.
         chown(d / "jdk/bin", 0, kNobody);
         fs::permissions(d / "jdk/bin", fs::perms::group_write, fs::perm_options::add);
       },
       "/jdk/bin can be changed by group 65534"},
      {"root's group may write",
       [](const fs::path& d) {
         fs::permissions(d / "jdk/bin", fs::perms::group_write, fs::perm_options::add);
       },
       ""},
      {"sticky folder open to all, entry root's",
       [](const fs::path& d) { fs::permissions(d / "jdk", fs::perms::all | fs::perms::sticky_bit); }, ""},
      {"folder open to all without the sticky bit",
       [](const fs::path& d) { fs::permissions(d / "jdk", fs::perms::all); },
       "/jdk can be changed by any account"},
      {"link to another account's file",
       [](const fs::path& d) {
         // Through a link, the target's folder is checked, so the error names /their rather than
         // jdk/bin/java.
         fs::create_directories(d / "their");
         chown(d / "their", kNobody, kNobody);
         fs::rename(d / "jdk/bin/java", d / "their/java");
         fs::create_symlink(d / "their/java", d / "jdk/bin/java");
       },
       "/their can be changed by uid 65534"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    // Expected messages start with the canonical base, so links in the temporary folder's own path
    // cannot make them differ.
    fs::path base = fs::canonical(dir.path());
    dir.Write("jdk/bin/java", "#!/bin/sh\n");
    c.arrange(base);
    auto got = ResolveTrustedProgram((base / "jdk/bin/java").string(), root);
    // An empty want means the program must be trusted and its path returned.
    if (*c.want == '\0') {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.status().message();
      EXPECT_EQ(*got, (base / "jdk/bin/java").string()) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.status().message(), base.string() + c.want) << c.name;
    }
  }
}

TEST(ProgramTrustTest, WhatIsNotAProgramIsRefused) {
  testing::TempDir dir;
  Identity me{static_cast<uint32_t>(geteuid()), static_cast<uint32_t>(getegid()), {}};
  // A folder is not a regular file, a missing path fails in realpath, and an empty path fails too.
  EXPECT_EQ(ResolveTrustedProgram(dir.str(), me).status().message(), dir.str() + ": not a regular file");
  EXPECT_EQ(ResolveTrustedProgram(dir.str() + "/missing", me).status().message(),
            "realpath " + dir.str() + "/missing: No such file or directory");
  EXPECT_FALSE(ResolveTrustedProgram("", me).ok());
}

TEST(ProgramTrustTest, OurOwnFilesAreOursToRun) {
  // Files of the account running the tool are trusted by it (and not by another account).
  testing::TempDir dir;
  auto java = dir.Write("jdk/bin/java", "");
  Identity me{static_cast<uint32_t>(geteuid()), static_cast<uint32_t>(getegid()), {}};
  EXPECT_TRUE(ResolveTrustedProgram(java.string(), me).ok());
  // Skipped when running as root: the file would then be root's, which the check accepts for any
  // identity.
  if (me.uid != 0) {
    Identity other{me.uid + 1, me.gid + 1, {}};
    EXPECT_FALSE(ResolveTrustedProgram(java.string(), other).ok());
  }
}

}  // namespace
}  // namespace gleaner::platform
