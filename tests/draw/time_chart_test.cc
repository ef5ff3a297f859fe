/*
 * Tests the time chart in two layers: LayoutTimeChart works out the plot box, axis ranges, tick
 * labels and legend rows as numbers, and RenderTimeSeries draws the chart into an image. Most
 * tests build series with the series helper and take the layout. They then sample pixels of the
 * rendered image at places computed from that layout, with a tolerant colour match because line
 * edges are anti-aliased.
 */
#include "draw/time_chart.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/strings.h"
#include "draw/sample_image.h"

namespace gleaner::draw {
namespace {

constexpr double kT0 = 1778770800;  // 2026-05-14 15:00:00
// All four bytes full, as the painted background reads; title ink is any pixel that differs from
// it.
constexpr uint32_t kWhite = 0xFFFFFFFF;

// Makes the given number of points starting at kT0, step seconds apart, with y from the callback;
// e.g. 61 points 60 s apart span exactly one hour.
Series series(std::string name, int points, double step, const std::function<double(int)>& y) {
  Series s;
  s.name = std::move(name);
  for (int i = 0; i < points; ++i) {
    s.x.push_back(kT0 + i * step);
    s.y.push_back(y(i));
  }
  return s;
}

// Whether the pixel is the colour, give or take the blending of anti-aliased edges.
bool near(uint32_t px, Color c) {
  // Takes the byte at the given bit shift and allows 80 levels either way, enough for an edge
  // pixel blended with white.
  auto channel = [&](int shift, int want) {
    return std::abs(static_cast<int>((px >> shift) & 0xFF) - want) <= 80;
  };
  return channel(16, c.r) && channel(8, c.g) && channel(0, c.b);
}

// Whether any pixel of column x between rows y0 and y1 has the colour.
bool columnHas(const Image& img, int x, int y0, int y1, Color color) {
  for (int y = y0; y <= y1; ++y)
    if (near(img.Pixel(x, y), color)) return true;
  return false;
}

// pos is measured from plot_left, so each label box, centred on its tick, is shifted by plot_left
// and must stay inside the image; it must also begin strictly after the previous box ends.
void expectTicksApart(const TimeChartLayout& l, int width) {
  for (size_t i = 0; i < l.x_ticks.size(); ++i) {
    const TimeTick& t = l.x_ticks[i];
    EXPECT_GE(l.plot_left + t.pos - t.width / 2, 0) << t.label;
    EXPECT_LE(l.plot_left + t.pos + t.width / 2, width) << t.label;
    if (i > 0) {
      EXPECT_GT(t.pos - t.width / 2, l.x_ticks[i - 1].pos + l.x_ticks[i - 1].width / 2) << t.label;
    }
  }
}

TEST(TimeChartTest, OneSeriesHasRoundTicksAndItsLine) {
  TimeChart chart;
  chart.title = "CPU over time";
  chart.series = {series("cpu", 61, 60, [](int) { return 50.0; })};  // one hour, flat at 50 %
  auto layout = LayoutTimeChart(chart);
  ASSERT_TRUE(layout.ok()) << layout.status().message();
  EXPECT_TRUE(layout->has_data);
  EXPECT_TRUE(layout->legend.empty());
  EXPECT_DOUBLE_EQ(layout->x_min, kT0);
  EXPECT_DOUBLE_EQ(layout->x_max, kT0 + 3600);
  ASSERT_GE(layout->x_ticks.size(), 4u);
  expectTicksApart(*layout, chart.width);
  EXPECT_EQ(layout->x_ticks[0].label, "05-14 3:00PM");
  // y ticks on round values with two decimals, from 0.00 to 100.00.
  ASSERT_GE(layout->y_ticks.size(), 5u);
  EXPECT_EQ(layout->y_ticks.front().label, "0.00");
  EXPECT_EQ(layout->y_ticks.back().label, "100.00");
  EXPECT_NEAR(layout->y_ticks.front().pos, layout->plot_bottom, 1e-9);
  EXPECT_NEAR(layout->y_ticks.back().pos, layout->plot_top, 1e-9);

  auto img = RenderTimeSeries(chart);
  ASSERT_TRUE(img.ok()) << img.status().message();
  Image png = ThroughPng(*img);
  EXPECT_EQ(png.width(), 1056);
  EXPECT_EQ(png.height(), 500);
  EXPECT_GT(NonWhitePixels(png), 5000);  // axes, grid, labels and the line
  // On the 0 to 100 axis, 50 falls half way between plot_top and plot_bottom, so the flat line
  // crosses the middle column within two rows of that row.
  int mid_y = static_cast<int>((layout->plot_top + layout->plot_bottom) / 2);
  int x = static_cast<int>((layout->plot_left + layout->plot_right) / 2);
  EXPECT_TRUE(columnHas(*img, x, mid_y - 2, mid_y + 2, PaletteColor(0)));
  // The title sits at the top edge.
  int title_ink = 0;
  for (int y = 0; y < 20; ++y)
    for (int xx = 400; xx < 650; ++xx) title_ink += img->Pixel(xx, y) != kWhite;
  EXPECT_GT(title_ink, 50);
}

TEST(TimeChartTest, ValuesAboveTheAxisAreClippedAndNotANumberLeavesAGap) {
  TimeChart chart;
  Series s = series("cpu", 101, 60, [](int i) {
    if (i >= 40 && i <= 60) return std::nan("");
    return i >= 80 ? 250.0 : 20.0;
  });
  s.stroke = Color{200, 0, 0};
  chart.series = {s};
  auto layout = LayoutTimeChart(chart);
  auto img = RenderTimeSeries(chart);
  ASSERT_TRUE(layout.ok() && img.ok());
  // The 101 samples span 100 steps, so sample i lies i/100 of the way across the plot; sample 50
  // is at the middle, inside the NaN run from 40 to 60.
  auto column = [&](int i) {
    return static_cast<int>(
        std::round(layout->plot_left + i / 100.0 * (layout->plot_right - layout->plot_left)));
  };
  const Color red{200, 0, 0};
  int top = static_cast<int>(layout->plot_top), bottom = static_cast<int>(layout->plot_bottom);
  EXPECT_TRUE(columnHas(*img, column(20), top, bottom, red));
  EXPECT_FALSE(columnHas(*img, column(50), 0, img->height() - 1, red));  // the gap
  // The values of 250 lie above the axis, yet the line stays within a row of plot_top and nothing
  // red appears three or more rows above it.
  EXPECT_TRUE(columnHas(*img, column(90), top - 1, top + 1, red));       // on the top edge
  EXPECT_FALSE(columnHas(*img, column(90), 0, top - 3, red));            // never above it
}

TEST(TimeChartTest, FillCoversTheAreaUnderTheLine) {
  TimeChart chart;
  Series s = series("cpu", 10, 1, [](int) { return 60.0; });
  s.stroke = Color{0, 116, 217, 64};
  s.fill = Color{0, 116, 217, 64};
  chart.series = {s};
  auto layout = LayoutTimeChart(chart);
  auto img = RenderTimeSeries(chart);
  ASSERT_TRUE(layout.ok() && img.ok());
  int x = static_cast<int>((layout->plot_left + layout->plot_right) / 2);
  // With the line at 60 on a 0 to 100 axis, 30 % up the plot is under it and 85 % up is over it;
  // bluish asks for blue more than 20 above red.
  int below = static_cast<int>(layout->plot_bottom - 0.3 * (layout->plot_bottom - layout->plot_top));
  int above = static_cast<int>(layout->plot_bottom - 0.85 * (layout->plot_bottom - layout->plot_top));
  auto bluish = [](uint32_t px) { return ((px >> 16) & 0xFF) + 20 < (px & 0xFF); };
  EXPECT_TRUE(bluish(img->Pixel(x, below)));
  EXPECT_FALSE(bluish(img->Pixel(x, above)));
}

TEST(TimeChartTest, ThirtySeriesCapTheLegendAndKeepItLeftOfThePlot) {
  TimeChart chart;
  chart.title = "CPU over time per Application";
  chart.legend = true;
  for (int k = 0; k < 30; ++k) {
    double level = k == 29 ? 70 : 2 + k % 5;  // the last one stands out
    // The lambda holds level by reference, which works because series calls it for every point
    // before the loop moves on.
    chart.series.push_back(series(fmt::format("application-{:02d}", k), 720, 5, [&](int) { return level; }));
  }
  chart.series[3].name =
      "a very long application name that would push the plot far to the right if it were kept";
  auto layout = LayoutTimeChart(chart);
  ASSERT_TRUE(layout.ok());
  // The last row counts the rest: kMaxLegendRows - 1 series are named, so the more row reports 30
  // minus that.
  ASSERT_EQ(layout->legend.size(), kMaxLegendRows);
  const LegendRow& more = layout->legend.back();
  EXPECT_TRUE(more.more);
  EXPECT_EQ(more.text, fmt::format("+{} more", 30 - (kMaxLegendRows - 1)));
  bool has_top = false;
  for (size_t i = 0; i + 1 < layout->legend.size(); ++i) {
    const LegendRow& row = layout->legend[i];
    EXPECT_LE(row.left + row.width, layout->plot_left - 20) << row.text;  // y labels sit between
    EXPECT_GE(row.top, layout->plot_top - 1);
    EXPECT_LE(row.top + row.height, layout->plot_bottom + 1);
    if (i > 0) {
      EXPECT_LT(layout->legend[i - 1].series, row.series);  // in the given order
    }
    // Named rows keep the series order, yet series 29, last in order but with the highest values,
    // must be among them.
    has_top |= row.series == 29;
  }
  EXPECT_TRUE(has_top) << "the series with the highest values is named";
  EXPECT_LT(layout->plot_left, 330);  // the long name was shortened
  expectTicksApart(*layout, chart.width);
  auto img = RenderTimeSeries(chart);
  ASSERT_TRUE(img.ok());
}

TEST(TimeChartTest, SeriesColoursFollowTheirPositionAndRepeatWithAnotherDash) {
  Series plain, own;
  own.stroke = Color{1, 2, 3};
  EXPECT_EQ(SeriesColor(plain, 0), (Color{0, 116, 217}));
  // A series without its own stroke takes the palette colour of its position; the expected values
  // fit a cycle of ten, as positions 3, 13 and 23 give dashes 0, 1 and 2. An own stroke keeps its
  // colour and dash 0.
  EXPECT_EQ(SeriesColor(plain, 12), PaletteColor(2));
  EXPECT_EQ(SeriesColor(own, 5), (Color{1, 2, 3}));
  EXPECT_EQ(SeriesDash(plain, 3), 0);
  EXPECT_EQ(SeriesDash(plain, 13), 1);
  EXPECT_EQ(SeriesDash(plain, 23), 2);
  EXPECT_EQ(SeriesDash(own, 13), 0);
}

TEST(TimeChartTest, ShortAndEmptyChartsStillRender) {
  // Two samples a second apart, one sample, no finite value, no series at all.
  TimeChart two;
  two.series = {series("cpu", 2, 1, [](int i) { return 10.0 * i; })};
  auto l2 = LayoutTimeChart(two);
  ASSERT_TRUE(l2.ok());
  EXPECT_GE(l2->x_ticks.size(), 2u);
  expectTicksApart(*l2, two.width);

  TimeChart one;
  one.series = {series("cpu", 1, 1, [](int) { return 40.0; })};
  auto l1 = LayoutTimeChart(one);
  ASSERT_TRUE(l1.ok());
  // A single sample gives a time range of zero width, which the layout widens on both sides of
  // kT0.
  EXPECT_LT(l1->x_min, kT0);
  EXPECT_GT(l1->x_max, kT0);

  TimeChart nan;
  nan.series = {series("cpu", 5, 1, [](int) { return std::nan(""); })};
  auto ln = LayoutTimeChart(nan);
  ASSERT_TRUE(ln.ok());
  EXPECT_FALSE(ln->has_data);

  TimeChart empty;
  empty.legend = true;
  for (const TimeChart* c : {&two, &one, &nan, &empty}) EXPECT_TRUE(RenderTimeSeries(*c).ok());
}

TEST(TimeChartTest, InvalidChartsAreRefused) {
  TimeChart mismatched;
  Series s;
  s.name = "bad";
  s.x = {1, 2, 3};
  s.y = {1, 2};
  mismatched.series = {s};
  auto r = RenderTimeSeries(mismatched);
  ASSERT_FALSE(r.ok());
  // Mismatched lengths, a y range with y_min equal to y_max and a NaN y bound are each refused
  // rather than drawn.
  EXPECT_EQ(r.status().message(), "time chart: series bad has 3 x values but 2 y values");
  TimeChart flat;
  flat.y_min = flat.y_max = 5;
  EXPECT_FALSE(RenderTimeSeries(flat).ok());
  TimeChart nan_range;
  nan_range.y_max = std::nan("");
  EXPECT_FALSE(LayoutTimeChart(nan_range).ok());
}

}  // namespace
}  // namespace gleaner::draw
