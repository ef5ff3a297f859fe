/*
 * Checks the pie chart. LayoutPie places the disc and the labels, and RenderPie draws the chart
 * into an Image. The helpers turn palette colours into ARGB pixels and test label boxes for
 * overlap. Each test can then check colours at chosen points, and check that labels stay inside
 * the image, below the top mark, off the disc and apart from each other. Slices start at twelve
 * o'clock and run clockwise; labels that do not fit are dropped and counted.
 */
#include "draw/pie_chart.h"

#include <gtest/gtest.h>

#include <cmath>

#include "draw/color.h"
#include "draw/sample_image.h"

namespace gleaner::draw {
namespace {

constexpr uint32_t kWhite = 0xFFFFFFFF;

// Builds the opaque ARGB value that Image::Pixel reports, so palette colours can be compared with
// pixels.
uint32_t argb(Color c) {
  return 0xFF000000u | static_cast<uint32_t>(c.r) << 16 | static_cast<uint32_t>(c.g) << 8 |
         static_cast<uint32_t>(c.b);
}

int inked(const Image& img, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (img.Pixel(x, y) != kWhite) ++n;
  return n;
}

// Boxes are treated as half-open: boxes that only touch at an edge do not overlap.
bool overlap(const PieLabel& a, const PieLabel& b) {
  return a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height &&
         b.top < a.top + a.height;
}

// Checks what every layout must hold: labels inside the image, below the mark, clear of the pie
// and of each other.
void expectCleanLabels(const PieLayout& layout, const PieChart& chart) {
  for (size_t i = 0; i < layout.labels.size(); ++i) {
    const PieLabel& l = layout.labels[i];
    EXPECT_GE(l.left, 0);
    EXPECT_LE(l.left + l.width, chart.width);
    EXPECT_GE(l.top, 32);  // below the "SHARE COLUMN" mark
    EXPECT_LE(l.top + l.height, chart.height);
    // This is the point of the label box nearest the disc centre. If it lies farther away than the
    // radius, the box does not reach the disc.
    double nx = std::clamp(layout.cx, l.left, l.left + l.width),
           ny = std::clamp(layout.cy, l.top, l.top + l.height);
    EXPECT_GT(std::hypot(nx - layout.cx, ny - layout.cy), layout.radius) << "label over the pie: " << l.slice;
    for (size_t j = i + 1; j < layout.labels.size(); ++j)
      EXPECT_FALSE(overlap(l, layout.labels[j])) << l.slice << " and " << layout.labels[j].slice;
  }
}

TEST(PieChartTest, OneSliceFillsTheDiscWithTheFirstPaletteColour) {
  PieChart chart;
  chart.slices = {{1.0, "orders-api (100 %)"}};
  auto layout = LayoutPie(chart);
  ASSERT_TRUE(layout.ok()) << layout.status().message();
  ASSERT_EQ(layout->labels.size(), 1u);
  // A single label is expected on the right side.
  EXPECT_TRUE(layout->labels[0].right_side);
  expectCleanLabels(*layout, chart);

  auto img = RenderPie(chart);
  ASSERT_TRUE(img.ok()) << img.status().message();
  Image png = ThroughPng(*img);
  // The default chart is 1056 x 500 pixels.
  EXPECT_EQ(png.width(), 1056);
  EXPECT_EQ(png.height(), 500);
  // One fifth of the image is 105,600 pixels; the disc alone must cover more than that.
  EXPECT_GT(NonWhitePixels(png), 1056 * 500 / 5);  // the disc alone covers about a third
  EXPECT_EQ(PaletteColor(0), (Color{0, 116, 217}));
  int cx = static_cast<int>(layout->cx), cy = static_cast<int>(layout->cy),
      r = static_cast<int>(layout->radius);
  // No white seam from the centre to twelve o'clock: a lone slice is a plain disc.
  for (int y = cy - r + 4; y < cy; y += 5) EXPECT_EQ(img->Pixel(cx, y), argb(PaletteColor(0))) << y;
  // The label's own box must contain drawn text.
  const PieLabel& l = layout->labels[0];
  EXPECT_GT(inked(*img, static_cast<int>(l.left), static_cast<int>(l.top), static_cast<int>(l.left + l.width),
                  static_cast<int>(l.top + l.height)),
            20);
  // The mark right of the middle near the top.
  EXPECT_GT(inked(*img, 693, 12, 780, 32), 20);
  // The top-left corner, away from the mark, stays blank.
  EXPECT_EQ(inked(*img, 0, 0, 300, 30), 0);
}

TEST(PieChartTest, SlicesGoClockwiseFromTwelveAndTheLastNeverSharesTheFirstColour) {
  PieChart chart;
  // Eleven equal slices, so the last slice borders both the first and the tenth. Points 8 px
  // either side of twelve o'clock, at 80 % of the radius, sample the first and the last slice.
  for (int i = 0; i < 11; ++i) chart.slices.push_back({1, ""});
  auto layout = LayoutPie(chart);
  auto img = RenderPie(chart);
  ASSERT_TRUE(img.ok() && layout.ok());
  int cx = static_cast<int>(layout->cx), cy = static_cast<int>(layout->cy);
  int up = static_cast<int>(cy - layout->radius * 0.8);
  uint32_t first = img->Pixel(cx + 8, up), last = img->Pixel(cx - 8, up);
  EXPECT_EQ(first, argb(PaletteColor(0)));
  EXPECT_NE(last, first);
  EXPECT_NE(last, argb(PaletteColor(9)));  // nor its other neighbour's
  // The second slice lies clockwise after the first (to the right of twelve o'clock).
  double a = -M_PI / 2 + 2 * M_PI * 1.5 / 11;
  EXPECT_EQ(img->Pixel(static_cast<int>(cx + std::cos(a) * layout->radius * 0.7),
                       static_cast<int>(cy + std::sin(a) * layout->radius * 0.7)),
            argb(PaletteColor(1)));
}

TEST(PieChartTest, ManyLabelledSlicesKeepTheirLabelsApartAndDropTheSmallest) {
  PieChart chart;
  // Slice values are 1, 1/2, 1/3 and so on, so sizes fall steadily. Every label is long enough to
  // need wrapping.
  for (int i = 0; i < 300; ++i)
    chart.slices.push_back(
        {1.0 / (i + 1), "com.example.module" + std::to_string(i) + " with a long name (1 %)"});
  auto layout = LayoutPie(chart);
  ASSERT_TRUE(layout.ok());
  EXPECT_GT(layout->labels.size(), 5u);
  // Each slice either keeps its label or is counted as dropped.
  EXPECT_EQ(layout->labels.size() + layout->dropped_labels, 300u);
  expectCleanLabels(*layout, chart);
  // The biggest slices keep theirs.
  bool has_first = false;
  for (const auto& l : layout->labels) has_first |= l.slice == 0;
  EXPECT_TRUE(has_first);
  // A figure is not cut from its percent sign.
  for (const auto& l : layout->labels)
    for (const auto& line : l.lines) EXPECT_NE(line.front(), '%') << line;
  ASSERT_TRUE(RenderPie(chart).ok());
}

TEST(PieChartTest, TinyUnlabelledSlicesStillShowColour) {
  PieChart chart;
  chart.slices.push_back({0.5, "big (50 %)"});
  // The other half is split among 300 slices of about 0.17 % each, all unlabelled.
  for (int i = 0; i < 300; ++i) chart.slices.push_back({0.5 / 300, ""});
  auto layout = LayoutPie(chart);
  auto img = RenderPie(chart);
  ASSERT_TRUE(img.ok() && layout.ok());
  // The left half is made of slivers: it must show their colours, not the white outlines.
  int white = 0, total = 0;
  int cx = static_cast<int>(layout->cx), cy = static_cast<int>(layout->cy);
  for (int dy = -100; dy <= 100; dy += 10) {
    for (int dx = -150; dx <= -20; dx += 10) {
      // Points within 3 px of the rim are skipped, so the disc's edge does not count.
      if (std::hypot(dx, dy) > layout->radius - 3) continue;
      ++total;
      if (img->Pixel(cx + dx, cy + dy) == kWhite) ++white;
    }
  }
  // Fewer than a tenth of the sampled points may be white.
  EXPECT_LT(white * 10, total) << white << " of " << total;
}

TEST(PieChartTest, ClusteredLabelsAreSpreadWithoutOverlap) {
  PieChart chart;
  // Six 5 % slices sit together between two large ones, so their labels would crowd unless spread
  // out.
  chart.slices = {{0.3, "a (30 %)"}, {0.05, "b (5 %)"}, {0.05, "c (5 %)"}, {0.05, "d (5 %)"},
                  {0.05, "e (5 %)"}, {0.05, "f (5 %)"}, {0.05, "g (5 %)"}, {0.4, "h (40 %)"}};
  auto layout = LayoutPie(chart);
  ASSERT_TRUE(layout.ok());
  EXPECT_EQ(layout->labels.size(), 8u);
  EXPECT_EQ(layout->dropped_labels, 0u);
  expectCleanLabels(*layout, chart);
}

TEST(PieChartTest, ValuesThatAreNotPositiveGiveNoSlice) {
  PieChart none;
  // NaN and infinity are rejected along with zero and negative values. With no valid slice, both
  // calls fail.
  none.slices = {{0, "zero"}, {-1, "negative"}, {std::nan(""), "nan"}, {INFINITY, "inf"}};
  EXPECT_FALSE(RenderPie(none).ok());
  EXPECT_FALSE(LayoutPie(none).ok());
  PieChart some = none;
  some.slices.push_back({0.2, "real \xFF name (20 %)"});
  auto layout = LayoutPie(some);
  ASSERT_TRUE(layout.ok());
  ASSERT_EQ(layout->labels.size(), 1u);
  // The label keeps its slice's index among all given slices, rejected ones included. The invalid
  // byte in the name does not stop the layout.
  EXPECT_EQ(layout->labels[0].slice, 4u);
  EXPECT_TRUE(RenderPie(some).ok());
}

TEST(PieChartTest, SmallCanvasStillLaysOut) {
  PieChart chart;
  chart.width = 300;
  chart.height = 200;
  chart.slices = {{3, "three (60 %)"}, {2, "two (40 %)"}};
  auto layout = LayoutPie(chart);
  ASSERT_TRUE(layout.ok());
  for (const auto& l : layout->labels) {
    EXPECT_GE(l.left, 0);
    // The tolerance allows for rounding at the right edge of the 300 x 200 canvas.
    EXPECT_LE(l.left + l.width, chart.width + 1e-9);
  }
  EXPECT_TRUE(RenderPie(chart).ok());
}

}  // namespace
}  // namespace gleaner::draw
