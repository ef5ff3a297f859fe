/*
 * Checks how VornRuntimeHelper finds application names. It looks in the apps folder under
 * VornHome, or in a folder passed to its constructor, and takes each name from a file ending in
 * -anchor.txt. A folder that is missing, or a path that names a file, gives an empty list rather
 * than an error.
 */
#include "discovery/vorn_runtime_helper.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace gleaner::discovery {
namespace {

TEST(VornRuntimeHelperTest, ApplicationNamesComeFromAnchorMarkers) {
  testing::TempDir dir;
  // Only the two marker files count; the application folder and the unrelated file are ignored.
  // The names are expected in name order even though app2 was written first.
  dir.Write("apps/app2-anchor.txt", "");
  dir.Write("apps/app1-anchor.txt", "");
  dir.Write("apps/app2/pom.xml", "");
  dir.Write("apps/readme.txt", "");
  VornProcess vp;
  vp.VornHome = dir.str();
  VornRuntimeHelper helper(vp);
  EXPECT_EQ(helper.appsFolder(), dir.str() + "/apps");
  auto names = helper.GetApplicationNames();
  ASSERT_TRUE(names.ok()) << names.status().message();
  EXPECT_EQ(*names, (std::vector<std::string>{"app1", "app2"}));
}

TEST(VornRuntimeHelperTest, MissingOrFileAppsFolderGivesNoNames) {
  testing::TempDir dir;
  dir.Write("file", "");
  VornProcess vp;
  // Both paths must give an ok status with an empty list.
  for (std::string folder : {dir.str() + "/missing", dir.str() + "/file"}) {
    auto names = VornRuntimeHelper(vp, folder).GetApplicationNames();
    ASSERT_TRUE(names.ok()) << folder;
    EXPECT_TRUE(names->empty()) << folder;
  }
}

TEST(VornRuntimeHelperTest, PatternCharactersInTheFolderAreLiteral) {
  testing::TempDir dir;
  // Brackets in the home path would form a character class in a glob pattern; here they must match
  // literally.
  dir.Write("home[1]/apps/x-anchor.txt", "");
  VornProcess vp;
  vp.VornHome = dir.str() + "/home[1]";
  auto names = VornRuntimeHelper(vp).GetApplicationNames();
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(*names, std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace gleaner::discovery
