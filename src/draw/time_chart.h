// Time-series line charts drawn by this module: a title at the top, a plot with a fixed y range
// (values outside it are clipped to the edge; points that are not finite leave a gap), x ticks on
// round wall-clock steps whose labels never overlap, y ticks on round values, axis names, lines
// with an optional fill under them, and an optional left-hand legend that the plot makes room
// for. Pure functions of their input; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "draw/color.h"
#include "draw/image.h"
#include "draw/time_axis.h"

namespace gleaner::draw {

struct Series {
  std::string name;             // any bytes (drawn through text::Clean for drawing)
  std::vector<double> x;        // seconds since 1970 of a wall-clock reading (see time_axis.h)
  std::vector<double> y;        // one per x
  std::optional<Color> stroke;  // empty: the palette colour of the series' position
  std::optional<Color> fill;    // the area under the line; empty: none
};

struct TimeChart {
  std::string title;
  int width = 1056, height = 500;  // pixels
  std::string x_name = "Time", y_name = "CPU %";
  double y_min = 0, y_max = 100;
  bool legend = false;  // left-hand legend of the series' names and colours
  std::vector<Series> series;
};

// At most this many legend rows; with more series the last row reads "+N more".
inline constexpr size_t kMaxLegendRows = 20;

struct YTick {
  double value = 0;
  double pos = 0;  // pixel row
  std::string label;
};

struct LegendRow {
  std::string text;                                 // the (possibly shortened) name, or "+N more"
  size_t series = 0;                                // index into TimeChart::series; unused for "+N more"
  bool more = false;                                // the "+N more" row
  double left = 0, top = 0, width = 0, height = 0;  // the row's box (swatch and text)
};

// The geometry of a chart (for tests and for the renderer), in pixels.
struct TimeChartLayout {
  double plot_left = 0, plot_top = 0, plot_right = 0, plot_bottom = 0;
  double x_min = 0, x_max = 0;    // the time range shown
  std::vector<TimeTick> x_ticks;  // pos counted from plot_left
  std::vector<YTick> y_ticks;
  std::vector<LegendRow> legend;
  bool has_data = false;  // at least one finite point
};

// The style of series `index` that has no stroke colour of its own: its palette colour, and the
// dash pattern that tells apart the series sharing that colour (solid, dashed, dotted, in turns).
Color SeriesColor(const Series& series, size_t index);
int SeriesDash(const Series& series, size_t index);  // 0 solid, 1 dashed, 2 dotted

// Error: "time chart: series <name> has <n> x values but <m> y values", "time chart: y range
// <min>..<max> is empty", or the canvas's.
Result<TimeChartLayout> LayoutTimeChart(const TimeChart& chart);

// The chart as an image on white. Error as LayoutTimeChart, or cairo's ("render time chart:
// <reason>").
Result<Image> RenderTimeSeries(const TimeChart& chart);

}  // namespace gleaner::draw
