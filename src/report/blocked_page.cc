// 09_blocked.pdf: the threads found BLOCKED, by thread id (with the name each went by and the
// class of the lock it waited for) and by stack hash, with the number of samples in which they
// were, then the lock chains and deadlocks that held through consecutive samples. A profile in
// which no thread was blocked and no chain held gets a single empty page.
#include <fmt/format.h>

#include <algorithm>

#include "profiler/lock_history.h"
#include "profiler/profiler.h"
#include "report/pages.h"
#include "report/thread_names.h"
#include "threaddump/lock_graph.h"

namespace gleaner::report {
namespace {

// The entries of a blocked map, the most blocked first (equal counts by key).
std::vector<std::pair<std::string, int64_t>> mostBlockedFirst(const std::map<std::string, int64_t>& blocked) {
  std::vector<std::pair<std::string, int64_t>> entries(blocked.begin(), blocked.end());
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return entries;
}

// The class of the lock each blocked thread waited to take, by tid token, where its dump names
// one: the most frequent over the samples it was blocked in.
std::map<std::string, std::string> lockClasses(const profiler::ProfileReport& rep) {
  auto blocked = SeenRecords(rep, [](const threaddump::JavaThread& t) { return t.Status == "BLOCKED"; });
  MostFrequent classes;
  for (const auto& [thread, seen] : blocked) {
    auto lock = threaddump::WaitedLock(*thread);
    if (lock && !lock->lock_class.empty())
      classes.Add(thread->TID, lock->lock_class, seen.samples, seen.last);
  }
  return classes.Result();
}

draw::TableSpec blockedTable(std::vector<std::string> header, std::vector<int> widths) {
  draw::TableSpec table;
  table.header = std::move(header);
  table.widths = std::move(widths);
  table.row_lines = true;
  return table;
}

// The blocked threads by tid token, the most blocked first, each with the name it went by most
// often and the class of the lock it waited for.
void showBlockedThreads(draw::Document& doc, const profiler::ProfileReport& rep) {
  KeepTogether(doc, 10 + 25);
  doc.Title("Blocked threads by ID");
  const std::map<std::string, std::string> names = NameThreads(rep).by_tid;
  const std::map<std::string, std::string> classes = lockClasses(rep);
  draw::TableSpec table =
      blockedTable({"Thread ID", "Thread name", "Waiting to lock", "count"}, {2, 5, 4, 1});
  for (const auto& [tid, count] : mostBlockedFirst(rep.BlockedThreads)) {
    table.rows.push_back({tid, TextOf(names, tid), TextOf(classes, tid), std::to_string(count)});
  }
  doc.Table(table);
}

// The blocked thread samples by stack hash, the most blocked first.
void showBlockedStacks(draw::Document& doc, const profiler::ProfileReport& rep) {
  KeepTogether(doc, 10 + 25);
  doc.Title("Blocked threads by Stack Hash");
  draw::TableSpec table = blockedTable({"Stack Hash", "count"}, {});
  for (const auto& [hash, count] : mostBlockedFirst(rep.BlockedStackHashes)) {
    table.rows.push_back({hash, std::to_string(count)});
  }
  doc.Table(table);
}

// The chains and deadlocks that held through consecutive samples, the longest first.
void showLockChains(draw::Document& doc, const std::vector<profiler::RecurringLockChain>& chains) {
  KeepTogether(doc, 10 + 25);
  doc.Title("Lock chains that held through consecutive samples");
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
  // Nothing blocked: a single empty page.
  return WritePdf(ctx, "09_blocked.pdf", [](const PageContext& ctx, draw::Document& doc) {
    const profiler::ProfileReport& rep = ctx.rep();
    if (!rep.BlockedThreads.empty()) showBlockedThreads(doc, rep);
    if (Status stopped = ctx.Stopped(); !stopped.ok()) return stopped;
    if (!rep.BlockedStackHashes.empty()) showBlockedStacks(doc, rep);
    if (!rep.LockChains.empty()) showLockChains(doc, rep.LockChains);
    return ctx.Stopped();
  });
}

}  // namespace gleaner::report
