/*
 * Checks Image: creation within size limits, pixel access, PNG encoding and decoding, and writing
 * PNG files. Pixels read back as 32-bit ARGB values with alpha in the top byte, and a new image
 * starts fully transparent.
 */
#include "draw/image.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "draw/sample_image.h"
#include "testing/temp_dir.h"

namespace gleaner::draw {
namespace {

namespace fs = std::filesystem;

TEST(ImageTest, SizesOutOfRangeAreRefused) {
  // A side of zero, a negative side, or a side over kMaxSide makes Create fail.
  for (auto [w, h] : {std::pair{0, 10}, {10, 0}, {-1, 5}, {Image::kMaxSide + 1, 10}}) {
    auto img = Image::Create(w, h);
    EXPECT_FALSE(img.ok()) << w << "x" << h;
  }
  auto ok = Image::Create(3, 2);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->width(), 3);
  EXPECT_EQ(ok->height(), 2);
  EXPECT_EQ(ok->Pixel(0, 0), 0u);  // transparent
}

TEST(ImageTest, PngRoundTripKeepsSizeAndPixels) {
  auto img = RectangleOnWhite(40, 30, {255, 0, 0}, 10, 10, 5, 5);

  auto png = EncodePng(img);
  ASSERT_TRUE(png.ok()) << png.status().message();
  // A PNG file starts with one byte followed by the letters "PNG".
  EXPECT_EQ(png->substr(1, 3), "PNG");
  auto back = DecodePng(*png);
  ASSERT_TRUE(back.ok()) << back.status().message();
  EXPECT_EQ(back->width(), 40);
  EXPECT_EQ(back->height(), 30);
  // 0xFFFF0000 is opaque red, at a point inside the 5 x 5 rectangle at (10,10); the corner pixel
  // stays opaque white.
  EXPECT_EQ(back->Pixel(12, 12), 0xFFFF0000u);
  EXPECT_EQ(back->Pixel(0, 0), 0xFFFFFFFFu);

  EXPECT_FALSE(DecodePng("not a png").ok());
  // Half of a valid PNG must be refused, not partly decoded.
  EXPECT_FALSE(DecodePng(png->substr(0, png->size() / 2)).ok());
}

TEST(ImageTest, PngFileIsPrivateAndAFailedWriteLeavesNothing) {
  testing::TempDir dir;
  auto img = Image::Create(8, 8);
  ASSERT_TRUE(img.ok());
  fs::path path = dir.path() / "02_total_cpu_over_time.png";
  ASSERT_TRUE(WritePngFile(*img, path.string()).ok());
  // The file is written with owner read and write only.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  auto back = DecodePng(testing::ReadFile(path));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->width(), 8);

  Status missing = WritePngFile(*img, (dir.path() / "gone" / "x.png").string());
  EXPECT_FALSE(missing.ok());
  EXPECT_NE(missing.message().find("gone/x.png"), std::string::npos) << missing.message();
  // After the failed write, the folder must still hold only the first file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace gleaner::draw
