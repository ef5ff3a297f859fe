// The time-series charts: 02_total_cpu_over_time.pdf (the process's CPU at every sample, with the
// chart also saved as PNG) and the over-time sections of the application, flow and pool pages.
// Times are wall-clock readings of the capture and are drawn as such: the chart formats them by
// UTC rules, never converting them to the zone of the machine that renders the report.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "base/logger.h"
#include "csv/csv_writer.h"
#include "draw/chart.h"
#include "report/pages.h"

namespace gleaner::report {
namespace {

constexpr double kChartRowMm = 130;

// The top of a group chart's axis: the smallest of these at or above every point. The average
// CPU of a group's threads is often a few percent, which a 0-100 axis flattens onto its base.
constexpr double kGroupAxisTops[] = {1, 2, 5, 10, 20, 50, 100};

// What the group charts draw: each group's average of its threads' shares in a sample.
constexpr const char* kGroupAxisName = "Average share per thread (% of the CPU time all threads used)";
// What the total chart draws: the process's CPU, as top counts it.
constexpr const char* kTotalAxisName = "CPU % of one core";

}  // namespace

double TotalCPUAxisTop(const std::vector<double>& values) {
  double highest = 0;
  for (double v : values) {
    if (std::isfinite(v)) highest = std::max(highest, v);
  }
  if (highest <= 100) return 100;
  return std::ceil(highest / 100) * 100;
}

namespace {

double secondsOf(profiler::SampleTime t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

void addChartRow(draw::Document& doc, draw::Image image) {
  doc.Row(kChartRowMm,
          {{12, draw::ImageCell{std::make_shared<const draw::Image>(std::move(image)), 100, true}}});
}

// Draws one line per series (the results' first key value) over the instants of the results'
// second key value, a series at 0 where it has no result; adds nothing without a valid point.
Status drawTimeseriesChart(draw::Document& doc, std::string_view title, const AggregationResults& results) {
  log::Debug("{} - len aggr = {}", title, results.size());
  std::set<double> instants;
  std::map<std::string, std::map<double, double>> points;  // by name: colours follow the sorted names
  for (const AggregationResult& r : results) {
    auto t = csv::ParseRFC3339(r.Columns[1]);
    if (!t.ok()) {
      log::Error("Time is invalid {}, {}", r.Columns[1], t.status().message());
      continue;
    }
    double x = secondsOf(*t);
    instants.insert(x);
    points[r.Columns[0]][x] = r.Avg;
  }
  if (points.empty()) return Status::Ok();
  draw::TimeChart chart;
  chart.title = std::string(title);
  chart.y_name = kGroupAxisName;
  chart.legend = true;
  std::vector<double> xs(instants.begin(), instants.end());
  for (const auto& [name, values] : points) {
    draw::Series& s = chart.series.emplace_back();
    s.name = GroupName(name);
    s.x = xs;
    s.y.reserve(xs.size());
    for (double x : xs) {
      auto v = values.find(x);
      s.y.push_back(v == values.end() ? 0 : v->second);
    }
  }
  double highest = 0;
  for (const draw::Series& s : chart.series) {
    for (double y : s.y) highest = std::max(highest, y);
  }
  chart.y_max = 100;
  for (double top : kGroupAxisTops) {
    if (highest <= top) {
      chart.y_max = top;
      break;
    }
  }
  auto image = draw::RenderTimeSeries(chart);
  if (!image.ok()) return image.status().Wrap("can't drawTimeseriesChart");
  addChartRow(doc, std::move(image).value());
  return Status::Ok();
}

Status addCPUOverType(const PageContext& ctx, draw::Document& doc) {
  const profiler::ProfileReport& rep = ctx.rep();
  draw::TableSpec table;
  table.header = {"Time", "% CPU of one core", "# Threads"};
  table.row_lines = true;
  draw::Series series;
  for (const profiler::SampleTime& t : rep.SamplesTimestamps) {
    auto cpu = rep.CPUByTimestamp.find(t);
    double value = cpu == rep.CPUByTimestamp.end() ? 0 : cpu->second;
    auto snap = rep.SnapshotByTimestamp.find(t);
    int64_t threads = snap == rep.SnapshotByTimestamp.end() ? 0 : snap->second.TotalThreads;
    table.rows.push_back({WallClockText(t), PercentText(value, 1), std::to_string(threads)});
    series.x.push_back(secondsOf(t));
    series.y.push_back(value);
  }
  doc.Title("Total CPU over time");
  if (rep.TotalSamples > 1) {
    // The area under the line in the palette's first colour at a quarter opacity, the line itself
    // opaque: a faint line vanishes where the CPU stays at the top of the axis.
    series.stroke = draw::PaletteColor(0);
    series.fill = draw::PaletteColor(0);
    series.fill->a = 64;
    draw::TimeChart chart;
    chart.title = "CPU over time";
    chart.y_name = kTotalAxisName;
    chart.y_max = TotalCPUAxisTop(series.y);
    chart.series.push_back(std::move(series));
    auto image = draw::RenderTimeSeries(chart);
    if (!image.ok()) return image.status().Wrap("graph0.Render");
    std::string png = ctx.PathOf("02_total_cpu_over_time.png");
    if (Status s = draw::WritePngFile(*image, png); !s.ok())
      log::Error("can't create image {}, {}", png, s.message());
    addChartRow(doc, std::move(image).value());
  }
  if (Status s = ctx.Stopped(); !s.ok()) return s;
  doc.Table(table);
  return Status::Ok();
}

}  // namespace

Status writeCPUOverTypePDF(const PageContext& ctx) {
  return WritePdf(ctx, "02_total_cpu_over_time.pdf", addCPUOverType);
}

Status addOverTime(const PageContext& ctx, draw::Document& doc, int key_column, std::string_view csv_file,
                   std::string_view title) {
  auto results = ctx.Aggregate({key_column, kColTimestamp}, kColThreadCPU);
  if (!results.ok()) return results.status();
  if (results->empty()) return Status::Ok();
  ByColumns(*results);
  std::string path = ctx.PathOf(csv_file);
  if (Status s = ToCsv(*results, {key_column, kColTimestamp}, path); !s.ok())
    log::Error("Could create csv file {}, {}", path, s.message());
  if (Status s = ctx.Stopped(); !s.ok()) return s;
  return drawTimeseriesChart(doc, title, *results);
}

}  // namespace gleaner::report
