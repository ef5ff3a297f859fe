/*
 * Lays out and draws a time-series line chart with cairo. Both public entry points run the same
 * steps in order: validate the chart, set every font once with fontsReady, then compute a
 * TimeChartLayout with layoutChart. That step measures fonts, sizes the legend, places y ticks,
 * fixes the x range and chooses x ticks. LayoutTimeChart stops there, using a 1x1 canvas only for
 * text measurement. RenderTimeSeries goes on to draw the title, grid and axes, series lines (or a
 * "no data" note) and legend, in that stacking order. toPx and toPy map data to pixels and rely on
 * the non-empty x and y ranges that layoutChart and validate guarantee.
 */
#include "draw/time_chart.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/number_text.h"
#include "base/text_cleaner.h"
#include "draw/canvas.h"
#include "draw/chart_canvas.h"
#include "draw/text_wrap.h"

namespace gleaner::draw {
namespace {

constexpr double kPad = 8;
constexpr double kTitlePoints = 10;
constexpr double kAxisPoints = 7;
constexpr double kTickLength = 4;
constexpr double kXLabelGap = 16;        // between two x tick labels
constexpr double kMinYTickSpacing = 28;  // pixels between y ticks
constexpr double kLegendSwatch = 18;
constexpr double kLegendPitch = 14;
// The widest a legend name may be, in pixels, before shorten cuts its middle.
constexpr double kLegendTextMax = 180;
constexpr double kLineWidth = 1.5;
const Color kTextColor{51, 51, 51};
const Color kTitleColor{34, 34, 34};
const Color kAxisColor{120, 120, 120};
const Color kGridColor{232, 232, 232};
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

FontSpec axisFont() { return {"Arial", "", PointsToPixels(kAxisPoints)}; }
FontSpec titleFont() { return {"Arial", "B", PointsToPixels(kTitlePoints)}; }
FontSpec noteFont() { return {"Arial", "I", PointsToPixels(kTitlePoints)}; }

// Sets each font of the chart once, so that a missing one fails the chart before drawing (the
// later settings of a font that has been set cannot fail).
Status fontsReady(cairo_t* cr) {
  for (const FontSpec& font : {noteFont(), titleFont(), axisFont()}) {
    Status st = SetFont(cr, font);
    if (!st.ok()) return st;
  }
  return Status::Ok();
}

// Values outside the y range are pinned to its edges, so they draw along the plot's top or bottom
// and count at the edge value in legend means.
double clipY(double y, const TimeChart& chart) { return std::clamp(y, chart.y_min, chart.y_max); }

// `text` shortened to at most `max_width` by an ellipsis in its middle: names that share a long
// prefix (Java packages) differ at their ends, so both ends are kept, the end with more room.
std::string shorten(cairo_t* cr, const std::string& text, double max_width) {
  if (TextWidth(cr, text) <= max_width) return text;
  double budget = max_width - TextWidth(cr, kEllipsis);
  // Characters are measured one at a time, so the sum can differ slightly from the whole string's
  // width where the font kerns.
  std::vector<std::pair<size_t, double>> chars;  // start byte and width of each character
  for (size_t i = 0; i < text.size(); i += Utf8CharLength(text, i))
    chars.emplace_back(i, TextWidth(cr, text.substr(i, Utf8CharLength(text, i))));
  size_t tail = chars.size();  // first character of the kept end
  double used = 0;
  while (tail > 0 && used + chars[tail - 1].second <= budget * 0.6) used += chars[--tail].second;
  size_t head = 0;
  while (head < tail && used + chars[head].second <= budget) used += chars[head++].second;
  std::string out = text.substr(0, head < chars.size() ? chars[head].first : text.size());
  out += kEllipsis;
  if (tail < chars.size()) out += text.substr(chars[tail].first);
  return out;
}

// Round steps 1, 2, 2.5, 5 times a power of ten: the smallest at least `min_step` apart.
double niceStep(double min_step) {
  // Example: min_step 0.35 gives base 0.1; 0.1, 0.2 and 0.25 are too small, so the step is 0.5.
  double base = std::pow(10, std::floor(std::log10(min_step)));
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (m * base >= min_step) return m * base;
  return 10 * base;
}

std::vector<YTick> yTicks(const TimeChart& chart, double top, double bottom) {
  std::vector<YTick> ticks;
  double span = chart.y_max - chart.y_min;
  // Pixels per y unit, so kMinYTickSpacing / scale is the smallest step in y units. A 400 px plot
  // of 0..100 gives scale 4, minimum step 7, step 10, and ticks 0, 10, …, 100.
  double scale = (bottom - top) / span;
  double step = niceStep(kMinYTickSpacing / scale);
  // Counting steps (rather than adding them up) keeps the values round.
  for (double k = std::ceil(chart.y_min / step - 1e-9); k * step <= chart.y_max + step * 1e-9; ++k) {
    double value = k * step + 0.0;  // no "-0.00"
    ticks.push_back({value, bottom - (value - chart.y_min) * scale, numtext::Fixed(value, 2)});
  }
  return ticks;
}

// The mean of a series' shown values, to pick the legend rows when not all fit.
double meanShown(const Series& s, const TimeChart& chart) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < s.y.size(); ++i) {
    if (std::isfinite(s.y[i]) && std::isfinite(s.x[i])) {
      sum += clipY(s.y[i], chart);
      ++n;
    }
  }
  // -1 marks a series with no finite point. It ranks below every shown series only when y_min is
  // at least zero, since clipped values are never below y_min.
  return n ? sum / static_cast<double>(n) : -1;
}

// The legend rows: every series when they fit; otherwise the series with the highest means in
// their own order, and a last row "+N more".
std::vector<LegendRow> legendRows(cairo_t* cr, const TimeChart& chart, size_t room) {
  std::vector<LegendRow> rows;
  size_t n = chart.series.size();
  // Rows are limited both by how many fit beside the plot and by kMaxLegendRows.
  size_t cap = std::min(room, kMaxLegendRows);
  if (n == 0 || cap == 0) return rows;
  std::vector<size_t> shown(n);
  for (size_t i = 0; i < n; ++i) shown[i] = i;
  if (n > cap) {
    std::vector<double> mean(n);
    for (size_t i = 0; i < n; ++i) mean[i] = meanShown(chart.series[i], chart);
    // The stable sort keeps series with equal means in their original order.
    std::stable_sort(shown.begin(), shown.end(), [&](size_t a, size_t b) { return mean[a] > mean[b]; });
    // One row is kept back for "+N more". With 25 series and cap 20, the 19 highest means are
    // shown, then "+6 more". With cap 1 only the "+N more" row remains.
    shown.resize(cap - 1);
    // Sorting the chosen indexes restores the series' own order for display.
    std::sort(shown.begin(), shown.end());
  }
  UseFont(cr, axisFont());
  for (size_t i : shown) {
    LegendRow row;
    row.series = i;
    row.text = shorten(cr, text::Clean(chart.series[i].name, text::Policy::kDrawing), kLegendTextMax);
    rows.push_back(std::move(row));
  }
  if (shown.size() < n) {
    LegendRow more;
    more.more = true;
    more.text = fmt::format("+{} more", n - shown.size());
    rows.push_back(std::move(more));
  }
  double width = 0;
  // All rows share the widest row's width (swatch, 5 px gap, text), which layoutChart reads from
  // the first row to place the y axis. Their tops are set by layoutChart.
  for (const auto& row : rows) width = std::max(width, kLegendSwatch + 5 + TextWidth(cr, row.text));
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i].left = kPad;
    rows[i].width = width;
    rows[i].height = kLegendPitch;
  }
  return rows;
}

// The y range must be finite and non-empty because yTicks and toPy divide by it. x and y sizes
// must match because later loops index y by the positions of x.
Status validate(const TimeChart& chart) {
  if (!std::isfinite(chart.y_min) || !std::isfinite(chart.y_max) || chart.y_max <= chart.y_min)
    return Status::Errorf("time chart: y range {}..{} is empty", numtext::Fixed(chart.y_min, 2),
                          numtext::Fixed(chart.y_max, 2));
  for (const auto& s : chart.series) {
    if (s.x.size() != s.y.size())
      return Status::Errorf("time chart: series {} has {} x values but {} y values",
                            text::Clean(s.name, text::Policy::kTerminal), s.x.size(), s.y.size());
  }
  return Status::Ok();
}

TimeChartLayout layoutChart(cairo_t* cr, const TimeChart& chart) {
  TimeChartLayout layout;
  const double w = chart.width, h = chart.height;
  UseFont(cr, titleFont());
  FontExtents title = CurrentFontExtents(cr);
  UseFont(cr, axisFont());
  FontExtents axis = CurrentFontExtents(cr);
  const double axis_line = axis.ascent + axis.descent;

  // Without a title, the top is kPad plus half an axis ascent, so the top y label, centred on its
  // tick, is not cut off.
  layout.plot_top = chart.title.empty() ? kPad + axis.ascent / 2 : title.ascent + title.descent + 14;
  // Below the plot, room is reserved for the tick, 3 px, a line of x labels, 6 px and a line for
  // the x name, matching drawGridAndAxes. It is reserved even when x_name is empty.
  layout.plot_bottom = h - kPad - (kTickLength + 3 + axis_line + 6 + axis_line);
  layout.plot_right = w - 20;

  // The x range: every finite instant of every series.
  double lo = INFINITY, hi = -INFINITY;
  for (const auto& s : chart.series) {
    for (size_t i = 0; i < s.x.size(); ++i) {
      if (!std::isfinite(s.x[i])) continue;
      lo = std::min(lo, s.x[i]);
      hi = std::max(hi, s.x[i]);
      // has_data needs both coordinates of one point to be finite.
      if (std::isfinite(s.y[i])) layout.has_data = true;
    }
  }
  // With no finite instant, a dummy 0..1 range keeps toPx from dividing by zero.
  if (lo > hi) {
    lo = 0;
    hi = 1;
  } else if (hi - lo < 1) {
    lo -= 30;
    hi += 30;
  }
  layout.x_min = lo;
  layout.x_max = hi;

  // From the left: legend, y axis name (turned upright), y tick labels, tick marks, plot.
  double left = kPad;
  double legend_right = 0;
  if (chart.legend) {
    // The number of whole legend rows that fit between the plot's top and bottom.
    size_t room = static_cast<size_t>(std::max(0.0, (layout.plot_bottom - layout.plot_top) / kLegendPitch));
    layout.legend = legendRows(cr, chart, room);
    for (size_t i = 0; i < layout.legend.size(); ++i)
      layout.legend[i].top = layout.plot_top + kLegendPitch * i;
    if (!layout.legend.empty()) {
      legend_right = kPad + layout.legend.front().width;
      left = legend_right + 14;
    }
  }
  // Room for the upright y name: one axis line height plus 6 px. drawGridAndAxes places the name
  // in this gap.
  if (!chart.y_name.empty()) left += axis_line + 6;
  layout.y_ticks = yTicks(chart, layout.plot_top, layout.plot_bottom);
  UseFont(cr, axisFont());
  double label_width = 0;
  for (const auto& t : layout.y_ticks) label_width = std::max(label_width, TextWidth(cr, t.label));
  layout.plot_left = left + label_width + 4 + kTickLength;
  // The plot keeps at least 10 px of width however wide the labels are.
  layout.plot_right = std::max(layout.plot_right, layout.plot_left + 10);

  if (layout.has_data) {
    // The axis font set just above is current while the tick labels are measured.
    auto ticks = ChooseTimeTicks(lo, hi, layout.plot_right - layout.plot_left, MeasureOn(cr), kXLabelGap);
    // A tick at the very end wants room for half its label: narrow the plot once to give it.
    if (!ticks.empty()) {
      const TimeTick& last = ticks.back();
      // share is the last tick's fraction of the time range. overflow is how far its label's right
      // half passes w - kPad.
      double share = (last.t - lo) / (hi - lo);
      double overflow = layout.plot_left + last.pos + last.width / 2 - (w - kPad);
      if (overflow > 0 && share > 0) {
        // Solves plot_left + share × width = w − kPad − width/2, never below 80% of the old width.
        // Example: plot_left 100, w 1056, label 60 px, share 1 gives overflow 18 and a new width
        // of 918, so plot_right becomes 1018.
        double width = (w - kPad - last.width / 2 - layout.plot_left) / share;
        layout.plot_right = layout.plot_left + std::max(width, 0.8 * (layout.plot_right - layout.plot_left));
        // The narrower axis can give a different tick set, so the edge test below still applies.
        ticks = ChooseTimeTicks(lo, hi, layout.plot_right - layout.plot_left, MeasureOn(cr), kXLabelGap);
      }
    }
    // A label that would run past the image's right edge or into the legend is left out.
    double min_x = std::max(kPad, legend_right + 4), max_x = w - 2;
    for (auto& t : ticks) {
      double x = layout.plot_left + t.pos;
      if (x - t.width / 2 >= min_x && x + t.width / 2 <= max_x) layout.x_ticks.push_back(std::move(t));
    }
  }
  return layout;
}

double toPx(double x, const TimeChartLayout& l) {
  // The x range is never empty here, because layoutChart widens a zero span.
  return l.plot_left + (x - l.x_min) / (l.x_max - l.x_min) * (l.plot_right - l.plot_left);
}

double toPy(double y, const TimeChart& chart, const TimeChartLayout& l) {
  return l.plot_bottom -
         (clipY(y, chart) - chart.y_min) / (chart.y_max - chart.y_min) * (l.plot_bottom - l.plot_top);
}

// Only 1 and 2 select patterns; every other value draws solid.
void setDash(cairo_t* cr, int dash) {
  static const double kDashed[] = {6, 3};
  static const double kDotted[] = {1.5, 2.5};
  if (dash == 1) {
    cairo_set_dash(cr, kDashed, 2, 0);
  } else if (dash == 2) {
    cairo_set_dash(cr, kDotted, 2, 0);
  } else {
    cairo_set_dash(cr, nullptr, 0, 0);
  }
}

// The runs of consecutive finite points of a series, in pixels, sorted by time.
std::vector<std::vector<std::pair<double, double>>> runsOf(const Series& s, const TimeChart& chart,
                                                           const TimeChartLayout& l) {
  std::vector<size_t> order(s.x.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Points are joined in time order, and points at equal times keep their input order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return s.x[a] < s.x[b]; });
  std::vector<std::vector<std::pair<double, double>>> runs(1);
  for (size_t i : order) {
    // A point with a non-finite coordinate ends the current run. Gaps in a row do not leave empty
    // runs between them.
    if (!std::isfinite(s.x[i]) || !std::isfinite(s.y[i])) {
      if (!runs.back().empty()) runs.emplace_back();
      continue;
    }
    runs.back().emplace_back(toPx(s.x[i], l), toPy(s.y[i], chart, l));
  }
  // Removes the trailing empty run; a series with no finite point yields no runs.
  if (runs.back().empty()) runs.pop_back();
  return runs;
}

void drawGridAndAxes(cairo_t* cr, const TimeChart& chart, const TimeChartLayout& l) {
  cairo_set_line_width(cr, 1);
  SetColor(cr, kGridColor);
  for (const auto& t : l.y_ticks) {
    // Rounding and adding 0.5 centres a 1 px line on one pixel row, so it is not blurred across
    // two.
    double y = std::round(t.pos) + 0.5;
    cairo_move_to(cr, l.plot_left, y);
    cairo_line_to(cr, l.plot_right, y);
  }
  for (const auto& t : l.x_ticks) {
    double x = std::round(l.plot_left + t.pos) + 0.5;
    cairo_move_to(cr, x, l.plot_top);
    cairo_line_to(cr, x, l.plot_bottom);
  }
  cairo_stroke(cr);

  // The axes are drawn after the grid, so they lie on top of it.
  SetColor(cr, kAxisColor);
  double x0 = std::round(l.plot_left) + 0.5, y0 = std::round(l.plot_bottom) + 0.5;
  cairo_move_to(cr, x0, l.plot_top);
  cairo_line_to(cr, x0, y0);
  cairo_line_to(cr, l.plot_right, y0);
  for (const auto& t : l.y_ticks) {
    double y = std::round(t.pos) + 0.5;
    cairo_move_to(cr, x0 - kTickLength, y);
    cairo_line_to(cr, x0, y);
  }
  for (const auto& t : l.x_ticks) {
    double x = std::round(l.plot_left + t.pos) + 0.5;
    cairo_move_to(cr, x, y0);
    cairo_line_to(cr, x, y0 + kTickLength);
  }
  cairo_stroke(cr);

  UseFont(cr, axisFont());
  FontExtents axis = CurrentFontExtents(cr);
  SetColor(cr, kTextColor);
  for (const auto& t : l.y_ticks) {
    double tw = TextWidth(cr, t.label);
    // Y labels end 4 px left of the tick mark. The baseline is shifted so the text's middle sits
    // near the tick's row.
    ShowText(cr, l.plot_left - kTickLength - 4 - tw, t.pos + axis.ascent / 2 - 1, t.label);
  }
  double label_base = l.plot_bottom + kTickLength + 3 + axis.ascent;
  for (const auto& t : l.x_ticks) ShowText(cr, l.plot_left + t.pos - t.width / 2, label_base, t.label);
  if (!chart.x_name.empty()) {
    double tw = TextWidth(cr, chart.x_name);
    ShowText(cr, (l.plot_left + l.plot_right - tw) / 2, label_base + axis.descent + 6 + axis.ascent,
             chart.x_name);
  }
  if (!chart.y_name.empty()) {
    double tw = TextWidth(cr, chart.y_name);
    double label_width = 0;
    for (const auto& t : l.y_ticks) label_width = std::max(label_width, TextWidth(cr, t.label));
    // Recomputes the same label width as layoutChart, so the rotated name's baseline falls in the
    // gap reserved there.
    double baseline_x = l.plot_left - kTickLength - 4 - label_width - 6 - axis.descent;
    cairo_save(cr);
    // After the −90° rotation the text runs upward. Starting at the middle plus half its width
    // centres it on the plot.
    cairo_translate(cr, baseline_x, (l.plot_top + l.plot_bottom + tw) / 2);
    cairo_rotate(cr, -std::numbers::pi / 2);
    ShowText(cr, 0, 0, chart.y_name);
    cairo_restore(cr);
  }
}

void drawSeries(cairo_t* cr, const TimeChart& chart, const TimeChartLayout& l) {
  cairo_save(cr);
  // Lines on the top and bottom edges (clipped values) stay whole.
  cairo_rectangle(cr, l.plot_left, l.plot_top - kLineWidth, l.plot_right - l.plot_left,
                  l.plot_bottom - l.plot_top + 2 * kLineWidth);
  // The clip is widened by a line width above and below, so lines pinned to the edges by clipping
  // are not cut in half.
  cairo_clip(cr);
  std::vector<std::vector<std::vector<std::pair<double, double>>>> runs;
  for (const auto& s : chart.series) runs.push_back(runsOf(s, chart, l));
  // Fills first, so that no fill hides another series' line.
  for (size_t i = 0; i < chart.series.size(); ++i) {
    if (!chart.series[i].fill) continue;
    SetColor(cr, *chart.series[i].fill);
    for (const auto& run : runs[i]) {
      if (run.size() < 2) continue;
      // Each fill is a polygon from the run down to the plot bottom (the y_min row). A single
      // point has no area, so it is skipped.
      cairo_move_to(cr, run.front().first, l.plot_bottom);
      for (const auto& [x, y] : run) cairo_line_to(cr, x, y);
      cairo_line_to(cr, run.back().first, l.plot_bottom);
      cairo_close_path(cr);
      cairo_fill(cr);
    }
  }
  cairo_set_line_width(cr, kLineWidth);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  for (size_t i = 0; i < chart.series.size(); ++i) {
    SetColor(cr, SeriesColor(chart.series[i], i));
    setDash(cr, SeriesDash(chart.series[i], i));
    for (const auto& run : runs[i]) {
      // A one-point run strokes nothing, so it is drawn as a filled dot of radius 2.
      if (run.size() == 1) {
        // A new sub-path keeps the arc from being joined to the previous point by a line.
        cairo_new_sub_path(cr);
        cairo_arc(cr, run[0].first, run[0].second, 2, 0, 2 * std::numbers::pi);
        cairo_fill(cr);
        continue;
      }
      cairo_move_to(cr, run.front().first, run.front().second);
      for (const auto& [x, y] : run) cairo_line_to(cr, x, y);
      cairo_stroke(cr);
    }
  }
  cairo_restore(cr);
}

void drawLegend(cairo_t* cr, const TimeChart& chart, const TimeChartLayout& l) {
  UseFont(cr, axisFont());
  FontExtents axis = CurrentFontExtents(cr);
  cairo_set_line_width(cr, 2);
  for (const auto& row : l.legend) {
    double mid = row.top + row.height / 2;
    // The "+N more" row has text but no swatch.
    if (!row.more) {
      SetColor(cr, SeriesColor(chart.series[row.series], row.series));
      setDash(cr, SeriesDash(chart.series[row.series], row.series));
      cairo_move_to(cr, row.left, mid);
      cairo_line_to(cr, row.left + kLegendSwatch, mid);
      cairo_stroke(cr);
    }
    SetColor(cr, kTextColor);
    ShowText(cr, row.left + kLegendSwatch + 5, mid + axis.ascent / 2 - 1, row.text);
  }
  // Resets the dash so later drawing on this context is solid.
  setDash(cr, 0);
}

}  // namespace

Color SeriesColor(const Series& series, size_t index) {
  return series.stroke ? *series.stroke : PaletteColor(index);
}

int SeriesDash(const Series& series, size_t index) {
  // A series with its own stroke colour is always solid. Palette series run through solid, dashed
  // and dotted in blocks of kPaletteSize, e.g. index kPaletteSize is the first dashed one.
  return series.stroke ? 0 : static_cast<int>((index / kPaletteSize) % 3);
}

Result<TimeChartLayout> LayoutTimeChart(const TimeChart& chart) {
  Status valid = validate(chart);
  if (!valid.ok()) return valid;
  // A 1x1 canvas is enough because it is used only to measure text.
  auto canvas = ChartCanvas::Create(1, 1);
  if (!canvas.ok()) return canvas.status();
  Status font = fontsReady(canvas->cr());
  if (!font.ok()) return font.Wrap("time chart");
  return layoutChart(canvas->cr(), chart);
}

Result<Image> RenderTimeSeries(const TimeChart& chart) {
  Status valid = validate(chart);
  if (!valid.ok()) return valid;
  auto canvas = ChartCanvas::Create(chart.width, chart.height);
  if (!canvas.ok()) return canvas.status().Wrap("render time chart");
  cairo_t* cr = canvas->cr();
  Status font = fontsReady(cr);
  if (!font.ok()) return font.Wrap("render time chart");
  // Produces the same layout LayoutTimeChart would return, now on the full-size canvas.
  TimeChartLayout layout = layoutChart(cr, chart);

  if (!chart.title.empty()) {
    UseFont(cr, titleFont());
    FontExtents title = CurrentFontExtents(cr);
    SetColor(cr, kTitleColor);
    // The title is centred horizontally, with its baseline 2 px below its ascent.
    ShowText(cr, (chart.width - TextWidth(cr, chart.title)) / 2, title.ascent + 2, chart.title);
  }
  drawGridAndAxes(cr, chart, layout);
  if (layout.has_data) {
    drawSeries(cr, chart, layout);
  } else {
    UseFont(cr, noteFont());
    SetColor(cr, kTextColor);
    ShowText(cr, (layout.plot_left + layout.plot_right - TextWidth(cr, "no data")) / 2,
             (layout.plot_top + layout.plot_bottom) / 2, "no data");
  }
  // The legend is drawn last, after the plot.
  drawLegend(cr, chart, layout);
  return canvas->Finish("render time chart");
}

}  // namespace gleaner::draw
