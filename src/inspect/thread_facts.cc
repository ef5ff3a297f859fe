/*
 * Summarises one parsed Java thread dump for the page. A single pass over the threads counts
 * states, groups threads into pools by name and into stack groups by stack hash; pools and groups
 * are then ranked by size and capped. CPU figures are added only when a CPU snapshot is given.
 * Lock analysis turns each deadlock and each waiting chain into a list of steps. The dump is taken
 * by non-const reference because each thread is analysed in place before its fields are read.
 */
#include "inspect/thread_facts.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "inspect/message_mask.h"
#include "profiler/thread_name.h"
#include "threaddump/lock_graph.h"

namespace gleaner::inspect {
namespace {

// Caps on what the page shows: 30 stack groups, 5 thread names and 40 frames per group, and 60
// pools.
constexpr size_t kMaxStackGroups = 30;
constexpr size_t kNamesShown = 5;
constexpr size_t kFramesShown = 40;
constexpr size_t kMaxPools = 60;

// A park on lock 7f of class Foo reads "is parked waiting for <7f> (a Foo)"; an empty class leaves
// out the parenthesis.
std::string waitText(const threaddump::LockWait& w) {
  std::string verb = w.kind == threaddump::WaitKind::kPark     ? "is parked waiting for"
                     : w.kind == threaddump::WaitKind::kRelock ? "waits to re-lock"
                                                               : "waits to lock";
  std::string text = fmt::format("{} <{}>", verb, w.lock);
  if (!w.lock_class.empty()) text += fmt::format(" (a {})", w.lock_class);
  return text;
}

// Expects at least one link. Each link gives a step naming its waiter, and a final step names the
// last link's holder with empty wait text.
LockPath pathOf(const std::vector<threaddump::LockWait>& links, bool deadlock) {
  LockPath p;
  p.deadlock = deadlock;
  for (const auto& w : links) p.steps.push_back({w.waiter->Name, w.waiter->Status, waitText(w)});
  const threaddump::JavaThread* last = links.back().holder;
  p.steps.push_back({last->Name, last->Status, ""});
  return p;
}

// A pool name for a thread whose name the runtime's rules do not classify: the name with its
// numbers masked ("pool-3-thread-7" -> "pool-#-thread-#").
std::string poolOf(profiler::ThreadNameCache& names, const std::string& name) {
  const profiler::ThreadNameParts& parts = names.Classify(name);
  if (!parts.pool.empty()) return parts.pool;
  return MaskMessage(name, 120);
}

}  // namespace

ThreadFacts BuildThreadFacts(threaddump::JavaThreadDump& dump, std::string_view dump_text,
                             const threaddump::CPUSnapshotReading* cpu, std::string_view vorn_version) {
  ThreadFacts f;
  f.total = static_cast<int64_t>(dump.Threads.size());
  profiler::ThreadNameCache names{std::string(vorn_version)};
  std::map<std::string, PoolCount> pools;
  std::unordered_map<std::string, StackGroup> stacks;
  std::vector<std::string> stack_order;
  for (auto& [tid, t] : dump.Threads) {
    // analyze() must run before Status, StackDepth, StackHash and Stack are read below.
    t.analyze();
    ++f.states[t.Status];
    PoolCount& p = pools[poolOf(names, t.Name)];
    ++p.threads;
    ++p.states[t.Status];
    // Threads without stack frames still count toward states and pools, but they join no stack
    // group.
    if (t.StackDepth == 0) continue;
    auto [at, added] = stacks.try_emplace(t.StackHash);
    StackGroup& g = at->second;
    // Only the first thread with a given hash sets the group's state and frames; later threads
    // only add to the count and, up to the cap, the names.
    if (added) {
      stack_order.push_back(t.StackHash);
      g.state = t.Status;
      for (std::string_view line : t.Stack) {
        if (g.frames.size() >= kFramesShown) break;
        g.frames.emplace_back(line);
      }
    }
    ++g.threads;
    if (g.names.size() < kNamesShown) g.names.push_back(t.Name);
  }
  // The map yields pools sorted by name, so the stable sort by thread count keeps ties in name
  // order.
  for (auto& [name, p] : pools) {
    p.pool = name;
    f.pools.push_back(std::move(p));
  }
  std::stable_sort(f.pools.begin(), f.pools.end(),
                   [](const PoolCount& a, const PoolCount& b) { return a.threads > b.threads; });
  if (f.pools.size() > kMaxPools) f.pools.resize(kMaxPools);
  // Groups holding a single thread are dropped, and the remaining groups keep first-seen order
  // among equal counts.
  for (const std::string& hash : stack_order) {
    if (stacks[hash].threads > 1) f.stacks.push_back(std::move(stacks[hash]));
  }
  std::stable_sort(f.stacks.begin(), f.stacks.end(),
                   [](const StackGroup& a, const StackGroup& b) { return a.threads > b.threads; });
  if (f.stacks.size() > kMaxStackGroups) f.stacks.resize(kMaxStackGroups);

  if (cpu) {
    f.busiest = profiler::BusiestInSnapshot(dump, cpu->CPUPerThread, cpu->TotalCPU, vorn_version);
    f.process_cpu = cpu->TotalCPU;
  }
  threaddump::LockAnalysis locks = threaddump::AnalyzeLocks(dump);
  // Deadlocks come first, each with the count of threads behind it, followed by the plain waiting
  // chains.
  for (const threaddump::Deadlock& d : locks.deadlocks) {
    LockPath p = pathOf(d.cycle, true);
    p.behind = static_cast<int64_t>(d.behind.size());
    f.locks.push_back(std::move(p));
  }
  for (const threaddump::LockChain& c : locks.chains) f.locks.push_back(pathOf(c.links, false));
  // Deadlocks that the JVM itself reported are read from the raw dump text, separately from the
  // lock analysis above.
  f.jvm_deadlocks = threaddump::JvmReportedDeadlocks(dump_text);
  return f;
}

}  // namespace gleaner::inspect
