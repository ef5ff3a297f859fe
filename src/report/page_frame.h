// The frame that every writer of the report set shares: what a writer is given (the finished
// report, the stop token of the set's time bound, whether rows are outlined), the pattern by
// which a writer builds and saves its PDF, and the small row helpers and texts of the pages.
// A PageContext is read-only and may be shared by the writers running at once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "draw/document.h"
#include "profiler/profile_report.h"
#include "report/shared_aggregations.h"

namespace gleaner::report {

struct PageContext {
  std::shared_ptr<const profiler::ProfileReport> report;
  std::stop_token stop;                       // requested when the report set runs out of time
  bool outline = false;                       // outline every row and cell (trace level)
  std::chrono::system_clock::time_point now;  // the "Generated on" time
  // The aggregations the writers share; null: each is made on its own.
  std::shared_ptr<SharedAggregations> aggregations;

  const profiler::ProfileReport& rep() const { return *report; }
  // `file` in the profile folder.
  std::string PathOf(std::string_view file) const;
  // What AggregateFromCSV gives over the report's consolidated CSV, through `aggregations` when
  // there are shared ones.
  Result<AggregationResults> Aggregate(std::vector<int> key_columns, int value_column) const;
  // kInterrupted ("stopped at the time limit") once the stop is requested, else ok. Writers
  // check it between sections and every few rows.
  Status Stopped() const;
};

// Adds the content of one PDF to its document. Returns the first error (the page is not saved).
using PageContent = std::function<Status(const PageContext&, draw::Document&)>;

// The writer pattern: logs "PDF <path>...", creates the document, adds `content`, saves it into
// the profile folder under `file` (through a temporary file renamed into place). A failure is
// logged as "Could not save PDF <path>, <error>" and returned; a writer stopped at the time limit
// logs nothing more and returns kInterrupted. Never ends the process.
Status WritePdf(const PageContext& ctx, std::string_view file, const PageContent& content);

// The default family (Arial) at `size` points, with `weight` ("", "B" bold, "I" italic), the
// alignment ('L', 'C', 'R') and the offset from the top of the cell in mm.
draw::TextStyle Style(double size, std::string weight = "", char align = 'L', double top = 0);
// A row of one full-width text cell.
void TextRow(draw::Document& doc, double height_mm, std::string text, draw::TextStyle style = {});
// Starts a new page unless `mm` more millimetres fit on the current one, so that a heading stays
// with the first lines it introduces instead of ending a page alone.
void KeepTogether(draw::Document& doc, double mm);
// The "no data" row of a section without content: 5 mm, italic, size 10, 3 mm from the top.
void NoDataRow(draw::Document& doc);

// The name a group is shown by: its key, or "<unknown>" for the threads that have no application,
// flow or pool.
std::string GroupName(std::string_view key);

// A sample time as its wall-clock reading: "2026-12-14 03:38:09" (never shifted by the zone of
// the machine that renders the report).
std::string WallClockText(profiler::SampleTime t);
// `value` with `decimals` decimals, a space and a percent sign ("12.50 %"; "NaN %").
std::string PercentText(double value, int decimals);
// `value` as "%.0f" would print it, with NaN, +Inf and -Inf spelled so.
std::string WholeText(double value);

}  // namespace gleaner::report
