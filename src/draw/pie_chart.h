// Pie charts drawn by this module: slices in the given order clockwise from twelve o'clock in the
// default palette, labels outside the pie in two columns (left and right) with leader lines, moved
// apart vertically so that they never overlap, and the small "PIE CHART BY" / "SHARE COLUMN" mark.
// Pure functions of their input; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/status.h"
#include "draw/image.h"

namespace gleaner::draw {

struct PieSlice {
  double value = 0;   // slices with a value that is not a positive finite number are left out
  std::string label;  // empty: no label; any bytes (drawn through text::Clean for drawing), wrapped at words
};

struct PieChart {
  int width = 1056, height = 500;  // pixels
  std::vector<PieSlice> slices;
};

// Where a label goes, in pixels (for tests and for the renderer).
struct PieLabel {
  size_t slice = 0;                // index into PieChart::slices
  std::vector<std::string> lines;  // the wrapped label, safe text
  double left = 0, top = 0;        // the text box
  double width = 0, height = 0;
  bool right_side = true;             // right column (text left-aligned) or left (right-aligned)
  double anchor_x = 0, anchor_y = 0;  // where the leader line leaves the pie
};

struct PieLayout {
  double cx = 0, cy = 0, radius = 0;
  std::vector<PieLabel> labels;
  // Labels left out because their column had no room for them or their leader line would have
  // crossed the pie (those of the smallest slices give way first).
  size_t dropped_labels = 0;
};

// The geometry of the chart. Error: "pie chart: no slice with a positive value", or the canvas's.
Result<PieLayout> LayoutPie(const PieChart& chart);

// The chart as an image, white background: slices outlined in white 2 pixels wide (slivers
// narrower than 8 pixels of arc are not outlined, so that they keep their colour), labels 8
// points, the mark 6 points in rgba(0, 27, 83, 90/255) at x = half the drawing box width + 170,
// y = 20 and 30. Error as LayoutPie, or cairo's ("render pie chart: <reason>").
Result<Image> RenderPie(const PieChart& chart);

}  // namespace gleaner::draw
