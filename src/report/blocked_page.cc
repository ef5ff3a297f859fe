// 09_blocked.pdf: the threads found BLOCKED, by thread id and by stack hash, with the number of
// samples in which they were, then the lock chains and deadlocks that held through consecutive
// samples.
#include <fmt/format.h>

#include <algorithm>

#include "profiler/lock_history.h"
#include "profiler/profiler.h"
#include "report/pages.h"

namespace gleaner::report {
namespace {

// A table of the map's entries, the most blocked first (equal counts by key).
void showBlocked(draw::Document& doc, std::string_view title, const std::string& label,
                 const std::map<std::string, int64_t>& blocked) {
  KeepTogether(doc, 10 + 25);
  doc.Title(title);
  std::vector<std::pair<std::string, int64_t>> entries(blocked.begin(), blocked.end());
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  draw::TableSpec table;
  table.header = {label, "count"};
  table.row_lines = true;
  for (const auto& [key, count] : entries) table.rows.push_back({key, std::to_string(count)});
  doc.Table(table);
}

// The chains and deadlocks that held through consecutive samples, the longest first; a line saying
// there were none otherwise.
void showLockChains(draw::Document& doc, const std::vector<profiler::RecurringLockChain>& chains) {
  KeepTogether(doc, 10 + 25);
  doc.Title("Lock chains that held through consecutive samples");
  if (chains.empty()) {
    NoDataRow(doc);
    return;
  }
  draw::TableSpec table;
  table.header = {"Kind", "Threads (waiter -> holder)", "Lasted at least", "In a row", "Seen in", "Head"};
  table.widths = {1, 6, 1, 1, 1, 2};
  table.row_lines = true;
  for (const profiler::RecurringLockChain& c : chains) {
    std::string head = c.deadlock ? "" : fmt::format("{} {:.1f}%", c.head_state, c.head_cpu);
    table.rows.push_back({c.deadlock ? "Deadlock" : "Chain", fmt::format("{}", fmt::join(c.threads, " -> ")),
                          profiler::compactDuration(c.longest), std::to_string(c.run_samples),
                          std::to_string(c.samples), head});
  }
  doc.Table(table);
}

}  // namespace

Status writeBlockedThreadsPDF(const PageContext& ctx) {
  return WritePdf(ctx, "09_blocked.pdf", [](const PageContext& ctx, draw::Document& doc) {
    const profiler::ProfileReport& rep = ctx.rep();
    if (rep.BlockedThreads.empty() && rep.BlockedStackHashes.empty()) {
      // A blank page would leave the reader wondering whether the page failed.
      doc.Title("Blocked threads by ID");
      NoDataRow(doc);
    }
    if (!rep.BlockedThreads.empty())
      showBlocked(doc, "Blocked threads by ID", "Thread ID", rep.BlockedThreads);
    if (!rep.BlockedStackHashes.empty()) {
      showBlocked(doc, "Blocked threads by Stack Hash", "Stack Hash", rep.BlockedStackHashes);
    }
    if (Status stopped = ctx.Stopped(); !stopped.ok()) return stopped;
    showLockChains(doc, rep.LockChains);
    return ctx.Stopped();
  });
}

}  // namespace gleaner::report
