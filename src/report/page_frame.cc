/*
 * Implements the shared frame of the report writers. PageContext resolves files in the profile
 * folder, sends aggregations through the shared ones when present, and turns a requested stop into
 * kInterrupted. WritePdf runs a writer's content inside one lambda, so a failure at any stage
 * (creation, content, stop or save) becomes a single status that is logged once according to its
 * kind. The row and text helpers below are the building blocks the page writers use.
 */
#include "report/page_frame.h"

#include "base/logger.h"
#include "base/number_text.h"
#include "base/time_format.h"
#include "fsutil/paths.h"

namespace gleaner::report {

std::string PageContext::PathOf(std::string_view file) const {
  return fsutil::JoinPath({report->ProfileFolder, file});
}

// Without shared aggregations each call makes its own pass over the report's CSV. With them, the
// request goes to Get, which answers from the shared pass only when the request is one of its own.
Result<AggregationResults> PageContext::Aggregate(std::vector<int> key_columns, int value_column) const {
  if (!aggregations) return AggregateFromCSV(rep(), key_columns, value_column, stop);
  return aggregations->Get({std::move(key_columns), value_column}, stop);
}

Status PageContext::Stopped() const {
  if (stop.stop_requested()) return Status::Make(Status::Kind::kInterrupted, "stopped at the time limit");
  return Status::Ok();
}

Status WritePdf(const PageContext& ctx, std::string_view file, const PageContent& content) {
  std::string path = ctx.PathOf(file);
  log::Info("PDF {}...", path);
  // Each stage returns early from the lambda, so the logging below sees exactly one status. The
  // stop is checked again after the content, so a writer stopped during its last step saves
  // nothing.
  Status s = [&]() -> Status {
    auto doc = draw::Document::Create(ctx.outline);
    if (!doc.ok()) return doc.status();
    if (Status filled = content(ctx, *doc); !filled.ok()) return filled;
    if (Status stopped = ctx.Stopped(); !stopped.ok()) return stopped;
    log::Debug("Write PDF to file {}.", path);
    return doc->Save(path);
  }();
  // An interruption is logged only at debug level and any other error as an error; in both cases
  // the status is returned unchanged.
  if (s.Is(Status::Kind::kInterrupted)) {
    log::Debug("PDF {} abandoned: {}", path, s.message());
  } else if (!s.ok()) {
    log::Error("Could not save PDF {}, {}", path, s.message());
  }
  return s;
}

draw::TextStyle Style(double size, std::string weight, char align, double top) {
  draw::TextStyle s;
  s.size = size;
  s.style = std::move(weight);
  s.align = align;
  s.top = top;
  return s;
}

void TextRow(draw::Document& doc, double height_mm, std::string text, draw::TextStyle style) {
  // The width of 12 equals the two cells of 6 in the summary header, so this one cell spans the
  // row.
  doc.Row(height_mm, {{12, draw::TextCell{std::move(text), std::move(style)}}});
}

void KeepTogether(draw::Document& doc, double mm) {
  const double bottom = draw::kPageHeightMm - draw::kPageMarginMm;
  // For example, with the cursor 20 mm above the bottom and 25 mm asked, an empty 20 mm row is
  // added. The second test skips this when the cursor is within 1 mm of the top margin, where a
  // new page would give no more room.
  double y = doc.CursorY();
  // An empty row fills the rest of the page; the next row then starts a new one.
  if (y + mm > bottom && y > draw::kPageMarginMm + 1) doc.Row(bottom - y, {});
}

void NoDataRow(draw::Document& doc) { TextRow(doc, 5, "no data", Style(10, "I", 'L', 3)); }

std::string GroupName(std::string_view key) { return key.empty() ? "<unknown>" : std::string(key); }

std::string WallClockText(profiler::SampleTime t) { return timefmt::Format(t, "%Y-%m-%d %H:%M:%S", true); }

std::string PercentText(double value, int decimals) { return numtext::Fixed(value, decimals) + " %"; }

std::string WholeText(double value) { return numtext::Fixed(value, 0); }

}  // namespace gleaner::report
