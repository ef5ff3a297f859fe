/*
 * Draws the flight recorder PDF from a RecordingSummary: a title row and a totals line, then five
 * sections in fixed order (hot methods by self, hot methods by total, contended locks, allocation
 * sites and GC pauses). Each list section shows its heading, then either a table or a no-data row.
 * The GC section always has one row, even with zero collections. Creating, drawing and saving all
 * happen in one lambda, so any failure is logged once and returned.
 */
#include "report/flight_recorder_page.h"

#include <fmt/format.h>

#include "base/logger.h"
#include "fsutil/paths.h"
#include "report/page_frame.h"

namespace gleaner::report {
namespace {

std::string share(uint64_t part, uint64_t whole) {
  // A zero whole gives 0 instead of dividing by zero; 25 of 200 gives 12.5 with one decimal.
  return PercentText(whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole), 1);
}

std::string mebibytes(int64_t bytes) {
  // 1 << 20 bytes per MiB, so 3145728 bytes give "3.0 MiB".
  return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / (1 << 20));
}

// A table with `header`, columns of `widths` twelfths and lines between its rows.
draw::TableSpec tableWith(std::vector<std::string> header, std::vector<int> widths) {
  draw::TableSpec t;
  t.header = std::move(header);
  t.widths = std::move(widths);
  t.row_lines = true;
  return t;
}

void section(draw::Document& doc, std::string_view title) {
  KeepTogether(doc, 10 + 25);
  doc.Title(title);
}

void hotMethods(draw::Document& doc, std::string_view title, const profiler::RecordingSummary& s,
                const std::vector<profiler::HotMethod>& methods) {
  section(doc, title);
  if (methods.empty()) {
    NoDataRow(doc);
    return;
  }
  // Both the self and total percentages are taken of the recording's total sample count s.samples;
  // the widths add up to twelve.
  draw::TableSpec table = tableWith({"Method", "Self", "Self %", "Total", "Total %"}, {6, 1, 2, 1, 2});
  for (const profiler::HotMethod& m : methods) {
    table.rows.push_back({m.method, std::to_string(m.self), share(m.self, s.samples), std::to_string(m.total),
                          share(m.total, s.samples)});
  }
  doc.Table(table);
}

void contendedLocks(draw::Document& doc, const profiler::RecordingSummary& s) {
  section(doc, "Most contended locks");
  if (s.locks.empty()) {
    NoDataRow(doc);
    return;
  }
  draw::TableSpec table =
      tableWith({"Lock class", "Waits", "Total wait", "Longest", "Threads"}, {6, 1, 2, 2, 1});
  for (const profiler::ContendedLock& l : s.locks) {
    table.rows.push_back({l.lock_class, std::to_string(l.waits), profiler::ShownDuration(l.total_ns),
                          profiler::ShownDuration(l.longest_ns), std::to_string(l.threads)});
  }
  doc.Table(table);
}

void allocationSites(draw::Document& doc, const profiler::RecordingSummary& s) {
  // The heading says which event kind the sites were counted from, chosen by allocation_samples.
  section(doc, s.allocation_samples ? "Biggest allocation sites (allocation samples)"
                                    : "Biggest allocation sites (TLAB allocations)");
  if (s.allocations.empty()) {
    NoDataRow(doc);
    return;
  }
  draw::TableSpec table = tableWith({"Allocating method", "Class", "Bytes", "Events"}, {5, 4, 2, 1});
  for (const profiler::AllocationSite& a : s.allocations) {
    table.rows.push_back({a.method, a.object_class, mebibytes(a.bytes), std::to_string(a.events)});
  }
  doc.Table(table);
}

void gcPauses(draw::Document& doc, const profiler::RecordingSummary& s) {
  section(doc, "Garbage collection pauses");
  draw::TableSpec table = tableWith({"Collections", "Pauses", "Total pause", "Longest pause"}, {});
  table.rows.push_back({std::to_string(s.gc_count), std::to_string(s.gc_pauses),
                        profiler::ShownDuration(s.gc_pause_total_ns),
                        profiler::ShownDuration(s.gc_pause_longest_ns)});
  doc.Table(table);
}

}  // namespace

Status WriteFlightRecorderPdf(const profiler::RecordingSummary& summary, const std::string& folder) {
  const std::string path = fsutil::JoinPath({folder, kFlightRecorderPdf});
  log::Info("PDF {}...", path);
  // The immediately called lambda lets every early return reach the single log line below.
  Status s = [&]() -> Status {
    auto doc = draw::Document::Create();
    if (!doc.ok()) return doc.status();
    TextRow(*doc, 8, "Flight recording", Style(16, "B"));
    TextRow(*doc, 6,
            fmt::format("{} execution samples over {}, {} contended waits", summary.samples,
                        profiler::ShownDuration(summary.end_ns - summary.start_ns), summary.lock_waits),
            Style(10));
    hotMethods(*doc, "Hottest methods by self samples", summary, summary.methods);
    hotMethods(*doc, "Hottest methods by total samples", summary, summary.by_total);
    contendedLocks(*doc, summary);
    allocationSites(*doc, summary);
    gcPauses(*doc, summary);
    return doc->Save(path);
  }();
  // A failure is both logged and returned to the caller.
  if (!s.ok()) log::Error("Could not save PDF {}, {}", path, s.message());
  return s;
}

}  // namespace gleaner::report
