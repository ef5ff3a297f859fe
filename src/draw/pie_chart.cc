#include "draw/pie_chart.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/strings.h"
#include "base/text_cleaner.h"
#include "draw/canvas.h"
#include "draw/chart_canvas.h"
#include "draw/color.h"
#include "draw/text_wrap.h"

namespace gleaner::draw {
namespace {

constexpr int kPadding = 5;  // the drawing box inside the image
constexpr double kLabelPoints = 8;
constexpr double kMarkPoints = 6;
constexpr double kLabelAreaTop = 40;  // labels stay below the mark
constexpr double kLabelGap = 3;       // between two labels of a column
constexpr double kColumnGap = 36;     // from the pie's edge to a label column
constexpr double kMaxLabelWidth = 220;
constexpr double kStrokeWidth = 2;
constexpr double kMinStrokedArc = 8;  // pixels of arc below which a slice is not outlined
const Color kLabelColor{51, 51, 51};
const Color kLeaderColor{140, 140, 140};
const Color kMarkColor{0, 27, 83, 90};

struct Slice {
  size_t index;  // into the chart's slices
  double value;
  double start, end;  // angles in radians, clockwise on screen from three o'clock
};

std::vector<Slice> slicesOf(const PieChart& chart) {
  std::vector<Slice> out;
  double total = 0;
  for (size_t i = 0; i < chart.slices.size(); ++i) {
    double v = chart.slices[i].value;
    if (std::isfinite(v) && v > 0) {
      out.push_back({i, v, 0, 0});
      total += v;
    }
  }
  double angle = -std::numbers::pi / 2;
  for (auto& s : out) {
    s.start = angle;
    angle += 2 * std::numbers::pi * s.value / total;
    s.end = angle;
  }
  if (!out.empty()) out.back().end = 3 * std::numbers::pi / 2;  // close the circle exactly
  return out;
}

// A label while it is being placed.
struct Candidate {
  PieLabel label;
  double wanted = 0;  // the centre the label would like (level with its slice)
  double value = 0;   // the slice's value: labels of small slices give way first
  bool dropped = false;
};

// Where the leader line bends: just outside the pie along the slice's middle.
std::pair<double, double> elbowOf(const PieLabel& l, const PieLayout& layout) {
  double k = (layout.radius + 10) / layout.radius;
  return {layout.cx + (l.anchor_x - layout.cx) * k, layout.cy + (l.anchor_y - layout.cy) * k};
}

std::pair<double, double> leaderEnd(const PieLabel& l) {
  return {l.right_side ? l.left - 4 : l.left + l.width + 4, l.top + l.height / 2};
}

// Whether the straight leader from the elbow to the label passes over the pie.
bool leaderCrossesPie(const PieLabel& l, const PieLayout& layout) {
  auto [x0, y0] = elbowOf(l, layout);
  auto [x1, y1] = leaderEnd(l);
  double dx = x1 - x0, dy = y1 - y0;
  double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? std::clamp(((layout.cx - x0) * dx + (layout.cy - y0) * dy) / len2, 0.0, 1.0) : 0;
  double px = x0 + t * dx - layout.cx, py = y0 + t * dy - layout.cy;
  return std::sqrt(px * px + py * py) < layout.radius;
}

// Moves the labels of one column apart: in the order of their wanted centres, each at least
// kLabelGap below the one above, then pushed up from the bottom when the last one ran past it.
// Returns false when they do not fit between `top` and `bottom`.
bool spreadColumn(std::vector<Candidate*> column, double top, double bottom) {
  std::sort(column.begin(), column.end(),
            [](const Candidate* a, const Candidate* b) { return a->wanted < b->wanted; });
  double needed = 0;
  for (const Candidate* c : column) needed += c->label.height + kLabelGap;
  if (needed - kLabelGap > bottom - top) return false;
  double floor = top;
  for (Candidate* c : column) {
    PieLabel& l = c->label;
    l.top = std::clamp(c->wanted - l.height / 2, floor, std::max(floor, bottom - l.height));
    floor = l.top + l.height + kLabelGap;
  }
  double ceiling = bottom;
  for (auto it = column.rbegin(); it != column.rend(); ++it) {
    PieLabel& l = (*it)->label;
    l.top = std::min(l.top, ceiling - l.height);
    ceiling = l.top - kLabelGap;
  }
  return true;
}

// Spreads both columns, leaving out the labels of the smallest slices while a column overflows
// or a leader would have to cross the pie to reach its label.
void placeLabels(std::vector<Candidate>& all, PieLayout& layout, double top, double bottom) {
  for (;;) {
    Candidate* victim = nullptr;
    auto consider = [&](Candidate* c) {
      if (victim == nullptr || c->value < victim->value) victim = c;
    };
    for (bool right : {true, false}) {
      std::vector<Candidate*> column;
      for (auto& c : all)
        if (!c.dropped && c.label.right_side == right) column.push_back(&c);
      if (!spreadColumn(column, top, bottom)) {
        for (Candidate* c : column) consider(c);
      }
    }
    if (victim == nullptr) {
      for (auto& c : all)
        if (!c.dropped && leaderCrossesPie(c.label, layout)) consider(&c);
    }
    if (victim == nullptr) return;
    victim->dropped = true;
    ++layout.dropped_labels;
  }
}

PieLayout layoutPie(cairo_t* cr, const PieChart& chart, const std::vector<Slice>& slices) {
  PieLayout layout;
  const double w = chart.width, h = chart.height;
  const double area_top = std::min(kLabelAreaTop, h / 4);
  const double area_bottom = h - 2 * kPadding;
  layout.cx = w / 2;
  layout.cy = (area_top + area_bottom) / 2;
  layout.radius =
      std::max(8.0, std::min((area_bottom - area_top) / 2 - 12, w / 2 - kColumnGap - std::min(110.0, w / 4)));

  UseFont(cr, {"Arial", "", PointsToPixels(kLabelPoints)});
  FontExtents ext = CurrentFontExtents(cr);
  const double line_height = std::ceil(ext.ascent + ext.descent + 1);
  const double right_x = layout.cx + layout.radius + kColumnGap;
  const double max_width = std::max(40.0, std::min(kMaxLabelWidth, w - kPadding - right_x - 4));

  std::vector<Candidate> candidates;
  for (const Slice& s : slices) {
    const std::string& text = chart.slices[s.index].label;
    if (text.empty()) continue;
    Candidate c;
    c.value = s.value;
    PieLabel& l = c.label;
    l.slice = s.index;
    // A figure stays with its percent sign.
    l.lines = WrapText(strings::ReplaceAll(text::Clean(text, text::Policy::kDrawing), " %", "\xC2\xA0%"),
                       max_width, MeasureOn(cr));
    for (const auto& line : l.lines) l.width = std::max(l.width, TextWidth(cr, line));
    l.height = line_height * static_cast<double>(l.lines.size());
    // A lone slice is the whole pie: its label goes level with the centre, on the right.
    double mid = slices.size() == 1 ? 0 : (s.start + s.end) / 2;
    l.right_side = std::cos(mid) >= 0;
    l.anchor_x = layout.cx + layout.radius * std::cos(mid);
    l.anchor_y = layout.cy + layout.radius * std::sin(mid);
    l.left = l.right_side ? right_x : layout.cx - layout.radius - kColumnGap - l.width;
    c.wanted = layout.cy + (layout.radius + 16) * std::sin(mid);
    candidates.push_back(std::move(c));
  }
  placeLabels(candidates, layout, area_top, area_bottom);
  for (auto& c : candidates)
    if (!c.dropped) layout.labels.push_back(std::move(c.label));
  return layout;
}

// Palette colours by slice; the last slice must not take the colour of the first, its neighbour
// across twelve o'clock.
std::vector<Color> sliceColors(size_t count) {
  std::vector<size_t> index(count);
  for (size_t i = 0; i < count; ++i) index[i] = i % kPaletteSize;
  if (count > 1 && index.back() == index.front()) {
    size_t before = count > 2 ? index[count - 2] : index.front();
    for (size_t c = 0; c < kPaletteSize; ++c) {
      if (c != index.front() && c != before) {
        index.back() = c;
        break;
      }
    }
  }
  std::vector<Color> out;
  for (size_t i : index) out.push_back(PaletteColor(i));
  return out;
}

void drawSlices(cairo_t* cr, const PieLayout& layout, const std::vector<Slice>& slices) {
  std::vector<Color> colors = sliceColors(slices.size());
  for (size_t i = 0; i < slices.size(); ++i) {
    const Slice& s = slices[i];
    if (slices.size() == 1) {
      cairo_arc(cr, layout.cx, layout.cy, layout.radius, 0, 2 * std::numbers::pi);
    } else {
      cairo_move_to(cr, layout.cx, layout.cy);
      cairo_arc(cr, layout.cx, layout.cy, layout.radius, s.start, s.end);
      cairo_close_path(cr);
    }
    SetColor(cr, colors[i]);
    cairo_fill_preserve(cr);
    // A white outline separates the slices; a sliver is left without, or it would show only
    // white (and many of them would whiten the pie's centre).
    if ((s.end - s.start) * layout.radius >= kMinStrokedArc) {
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_set_line_width(cr, kStrokeWidth);
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
      cairo_stroke(cr);
    } else {
      cairo_new_path(cr);
    }
  }
}

void drawLabels(cairo_t* cr, const PieLayout& layout) {
  UseFont(cr, {"Arial", "", PointsToPixels(kLabelPoints)});
  FontExtents ext = CurrentFontExtents(cr);
  const double line_height = std::ceil(ext.ascent + ext.descent + 1);
  for (const PieLabel& l : layout.labels) {
    // Leader: out of the pie along the slice's middle, then to the label's near edge.
    auto [elbow_x, elbow_y] = elbowOf(l, layout);
    auto [end_x, end_y] = leaderEnd(l);
    SetColor(cr, kLeaderColor);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, l.anchor_x, l.anchor_y);
    cairo_line_to(cr, elbow_x, elbow_y);
    cairo_line_to(cr, end_x, end_y);
    cairo_stroke(cr);
    SetColor(cr, kLabelColor);
    for (size_t i = 0; i < l.lines.size(); ++i) {
      double lw = TextWidth(cr, l.lines[i]);
      double x = l.right_side ? l.left : l.left + l.width - lw;
      ShowText(cr, x, l.top + static_cast<double>(i) * line_height + ext.ascent, l.lines[i]);
    }
  }
}

void drawMark(cairo_t* cr, const PieChart& chart) {
  UseFont(cr, {"Arial", "", PointsToPixels(kMarkPoints)});
  SetColor(cr, kMarkColor);
  int box_width = std::abs((chart.width - kPadding) - kPadding);
  double x = box_width / 2 + 170;
  ShowText(cr, x, 20, "PIE CHART BY");
  ShowText(cr, x, 30, "SHARE COLUMN");
}

}  // namespace

Result<PieLayout> LayoutPie(const PieChart& chart) {
  std::vector<Slice> slices = slicesOf(chart);
  if (slices.empty()) return Status::Error("pie chart: no slice with a positive value");
  auto canvas = ChartCanvas::Create(1, 1);
  if (!canvas.ok()) return canvas.status();
  Status font = SetFont(canvas->cr(), {"Arial", "", 10});
  if (!font.ok()) return font.Wrap("pie chart");
  return layoutPie(canvas->cr(), chart, slices);
}

Result<Image> RenderPie(const PieChart& chart) {
  std::vector<Slice> slices = slicesOf(chart);
  if (slices.empty()) return Status::Error("pie chart: no slice with a positive value");
  auto canvas = ChartCanvas::Create(chart.width, chart.height);
  if (!canvas.ok()) return canvas.status().Wrap("render pie chart");
  cairo_t* cr = canvas->cr();
  Status font = SetFont(cr, {"Arial", "", 10});
  if (!font.ok()) return font.Wrap("render pie chart");
  PieLayout layout = layoutPie(cr, chart, slices);
  drawSlices(cr, layout, slices);
  drawLabels(cr, layout);
  drawMark(cr, chart);
  return canvas->Finish("render pie chart");
}

}  // namespace gleaner::draw
