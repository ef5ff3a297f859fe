/*
 * Builds the waits-for graph of one dump's threads from the lock lines of their stacks, and
 * renders it as text. readLocks reduces each thread's block to its first wait and the lock ids it
 * still holds. AnalyzeLocks maps each held id to one holder and draws at most one edge per waiting
 * thread. It then finds cycles by walking those edges, and follows every waiter nobody waits for
 * into either a cycle's behind list or a free chain. FormatLockAnalysis and SummarizeLockAnalysis
 * only read that result, with JvmReportedDeadlocks supplying the JVM's own deadlock sections so
 * the text can name those the edges miss.
 */
#include "threaddump/lock_graph.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>

#include "base/strings.h"
#include "base/text_cleaner.h"

namespace gleaner::threaddump {
namespace {

// Each prefix starts with the tab and dash jstack prints, so it matches only at a line's start;
// the three wait prefixes are tried before kLocked and kWaitingOn.
constexpr std::string_view kWaitingToLock = "\t- waiting to lock ";
constexpr std::string_view kWaitingToRelock = "\t- waiting to re-lock in wait() ";
constexpr std::string_view kParking = "\t- parking to wait for ";
constexpr std::string_view kLocked = "\t- locked ";
constexpr std::string_view kWaitingOn = "\t- waiting on ";
// An entry of "Locked ownable synchronizers": "\t- <0x...> (a java.util.concurrent...)".
constexpr std::string_view kOwnable = "\t- <";

// A lock id and its class as lockRef cuts them from one line; cls stays empty when no "(a "
// follows the id.
struct LockRef {
  std::string id;
  std::string cls;
};

// The id between the first "<" and the next ">", and the class of a following "(a ...)".
std::optional<LockRef> lockRef(std::string_view rest) {
  size_t open = rest.find('<');
  if (open == std::string_view::npos) return std::nullopt;
  size_t close = rest.find('>', open + 1);
  // A missing bracket or an empty id such as "<>" gives no reference, so that line adds neither a
  // wait nor a hold.
  if (close == std::string_view::npos || close == open + 1) return std::nullopt;
  LockRef ref{std::string(rest.substr(open + 1, close - open - 1)), ""};
  std::string_view after = rest.substr(close + 1);
  size_t a = after.find("(a ");
  if (a != std::string_view::npos) {
    size_t end = after.find(')', a);
    // Without a closing parenthesis the class runs to the end of the line; "<0x1> (a
    // java.lang.Object)" gives id "0x1" and class "java.lang.Object".
    ref.cls = std::string(after.substr(a + 3, end == std::string_view::npos ? end : end - a - 3));
  }
  return ref;
}

// What one thread's block says about locks.
struct ThreadLocks {
  std::optional<LockRef> waits;  // the first wait line
  WaitKind kind = WaitKind::kMonitor;
  std::vector<std::string> holds;
};

// The first wait line whose id can be read sets waits; every "locked" or ownable id is gathered,
// and ids named by a "waiting on" line are removed only after the scan, so the release holds
// whatever the order of those lines.
ThreadLocks readLocks(const JavaThread& t) {
  ThreadLocks out;
  std::set<std::string> released;  // monitors given up by Object.wait()
  std::vector<std::string> locked;
  for (std::string_view l : t.Stack) {
    // Only lines shaped like "\t-..." can be lock lines; frame lines and short lines are passed
    // over before any prefix test.
    if (l.size() < 4 || l[1] != '-') continue;
    if (!out.waits) {
      const std::pair<std::string_view, WaitKind> waits[] = {{kWaitingToLock, WaitKind::kMonitor},
                                                             {kWaitingToRelock, WaitKind::kRelock},
                                                             {kParking, WaitKind::kPark}};
      bool matched = false;
      for (const auto& [prefix, kind] : waits) {
        if (!l.starts_with(prefix)) continue;
        matched = true;
        if (auto ref = lockRef(l.substr(prefix.size()))) {
          out.waits = std::move(ref);
          out.kind = kind;
        }
        break;
      }
      // A line with a wait prefix is never also read as a held or released lock, even when its id
      // could not be read.
      if (matched) continue;
    }
    if (l.starts_with(kLocked) || l.starts_with(kOwnable)) {
      // For an ownable entry the cut starts one byte back, at the "<", because lockRef searches
      // for it.
      size_t from = l.starts_with(kLocked) ? kLocked.size() : kOwnable.size() - 1;
      if (auto ref = lockRef(l.substr(from))) locked.push_back(std::move(ref->id));
    } else if (l.starts_with(kWaitingOn)) {
      if (auto ref = lockRef(l.substr(kWaitingOn.size()))) released.insert(std::move(ref->id));
    }
  }
  // Example: "locked <0xA>", "locked <0xB>" and "waiting on <0xA>" leave holds as {0xB}.
  for (auto& id : locked) {
    if (!released.count(id)) out.holds.push_back(std::move(id));
  }
  return out;
}

// The order AnalyzeLocks sorts and de-duplicates by, and the one that picks each deadlock's first
// member.
bool byTid(const JavaThread* a, const JavaThread* b) { return a->TID < b->TID; }

// Follows the edges from `start` until a thread without an edge or a member of a cycle (`in_cycle`).
LockChain follow(const JavaThread* start, const std::unordered_map<const JavaThread*, LockWait>& out,
                 const std::unordered_map<const JavaThread*, size_t>& in_cycle) {
  LockChain chain;
  const JavaThread* at = start;
  while (true) {
    auto edge = out.find(at);
    if (edge == out.end()) break;
    chain.links.push_back(edge->second);
    at = edge->second.holder;
    // Stopping at a cycle member keeps the walk finite; that member becomes the chain's head,
    // which AnalyzeLocks uses to file the chain under its deadlock.
    if (in_cycle.count(at)) break;
  }
  return chain;
}

// Example: a share of 12.345 for the thread's ThreadID adds ", CPU 12.3%" after the cleaned state.
std::string threadLine(const JavaThread& t, const CpuShares* cpu) {
  std::string state = t.Status.empty() ? "no state" : text::Clean(t.Status, text::Policy::kTable);
  if (cpu) {
    auto share = cpu->find(t.ThreadID);
    if (share != cpu->end()) state += fmt::format(", CPU {:.1f}%", share->second);
  }
  return fmt::format("\"{}\" ({})", text::Clean(t.Name, text::Policy::kTable), state);
}

// The text ends in "held by" because appendLinks writes the holder as the next line's thread.
std::string waitText(const LockWait& w) {
  std::string lock = fmt::format("<{}>", text::Clean(w.lock, text::Policy::kTable));
  if (!w.lock_class.empty()) lock += fmt::format(" (a {})", text::Clean(w.lock_class, text::Policy::kTable));
  switch (w.kind) {
    case WaitKind::kRelock:
      return "waits to re-lock " + lock + " after wait(), held by";
    case WaitKind::kPark:
      return "is parked waiting for " + lock + ", held by";
    case WaitKind::kMonitor:
      break;
  }
  return "waits to lock " + lock + ", held by";
}

// The links one per line, then the thread the last one waits for.
void appendLinks(std::string& out, const std::vector<LockWait>& links, const CpuShares* cpu,
                 std::string_view indent) {
  for (const LockWait& w : links) {
    out += fmt::format("{}{} {}\n", indent, threadLine(*w.waiter, cpu), waitText(w));
  }
  // links.back() needs a non-empty vector; each chain built by AnalyzeLocks starts from an edge,
  // and each cycle has two or more links.
  out += fmt::format("{}{}\n", indent, threadLine(*links.back().holder, cpu));
}

// plural(1, "thread", "threads") gives "1 thread"; zero takes the plural form.
std::string plural(size_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

}  // namespace

// The holder stays null because one thread's block cannot tell who holds the lock.
std::optional<LockWait> WaitedLock(const JavaThread& thread) {
  ThreadLocks locks = readLocks(thread);
  if (!locks.waits) return std::nullopt;
  return LockWait{&thread, nullptr, std::move(locks.waits->id), std::move(locks.waits->cls), locks.kind};
}

LockAnalysis AnalyzeLocks(const std::vector<const JavaThread*>& given) {
  std::vector<const JavaThread*> threads;
  for (const JavaThread* t : given) {
    if (t) threads.push_back(t);
  }
  // Stable sort then unique keeps the first pointer given for each TID, and fixes the TID order
  // every later loop follows.
  std::stable_sort(threads.begin(), threads.end(), byTid);
  threads.erase(std::unique(threads.begin(), threads.end(),
                            [](const JavaThread* a, const JavaThread* b) { return a->TID == b->TID; }),
                threads.end());

  std::vector<ThreadLocks> locks;
  locks.reserve(threads.size());
  std::unordered_map<std::string, const JavaThread*> holder_of;
  // Threads are visited by TID, so when two threads list one id the one with the smaller TID is
  // taken as its holder.
  for (const JavaThread* t : threads) {
    locks.push_back(readLocks(*t));
    for (const std::string& id : locks.back().holds) holder_of.emplace(id, t);  // the first holder stays
  }
  std::unordered_map<const JavaThread*, LockWait> out;
  std::unordered_map<const JavaThread*, int> waited_by;
  for (size_t i = 0; i < threads.size(); ++i) {
    const ThreadLocks& l = locks[i];
    if (!l.waits) continue;
    auto holder = holder_of.find(l.waits->id);
    // A lock no thread holds, or one the waiter holds itself, gives no edge, so no thread points
    // at itself and each cycle has two or more members.
    if (holder == holder_of.end() || holder->second == threads[i]) continue;
    out.emplace(threads[i], LockWait{threads[i], holder->second, l.waits->id, l.waits->cls, l.kind});
    // Only a thread without an entry here can start a chain.
    ++waited_by[holder->second];
  }

  // Cycles: every thread has at most one edge, so a walk that comes back to a thread of its own
  // walk has found a cycle.
  LockAnalysis analysis;
  // walk_of records which outer walk first reached each thread; a walk stops at a thread without
  // an edge or at one already visited.
  std::unordered_map<const JavaThread*, size_t> walk_of;
  std::unordered_map<const JavaThread*, size_t> in_cycle;  // member -> index into deadlocks
  for (size_t w = 0; w < threads.size(); ++w) {
    const JavaThread* at = threads[w];
    while (out.count(at) && !walk_of.count(at)) {
      walk_of[at] = w;
      at = out.at(at).holder;
    }
    // A cycle is new only when the walk stopped on a thread it visited itself. For A->B->C->B, the
    // walk from A stops at B, visited by that walk, so B and C form the cycle.
    if (!out.count(at) || walk_of.at(at) != w || in_cycle.count(at)) continue;
    std::vector<const JavaThread*> members;
    const JavaThread* m = at;
    do {
      members.push_back(m);
      m = out.at(m).holder;
    } while (m != at);
    // The cycle is rotated to start at its smallest-TID member before its links are copied.
    const JavaThread* first = *std::min_element(members.begin(), members.end(), byTid);
    Deadlock d;
    m = first;
    do {
      d.cycle.push_back(out.at(m));
      m = out.at(m).holder;
    } while (m != first);
    // Members map to the index the deadlock is about to take.
    for (const JavaThread* member : members) in_cycle[member] = analysis.deadlocks.size();
    analysis.deadlocks.push_back(std::move(d));
  }

  for (const JavaThread* t : threads) {
    // Chains start only at a waiter nobody waits for that is outside every cycle; other waiters
    // are reached from such a start.
    if (!out.count(t) || waited_by.count(t) || in_cycle.count(t)) continue;
    LockChain chain = follow(t, out, in_cycle);
    // A chain that ends on a cycle member is listed behind that deadlock, not as a chain of its
    // own.
    auto cycle = in_cycle.find(chain.head());
    if (cycle != in_cycle.end()) {
      analysis.deadlocks[cycle->second].behind.push_back(std::move(chain));
    } else {
      analysis.chains.push_back(std::move(chain));
    }
  }
  std::stable_sort(analysis.chains.begin(), analysis.chains.end(),
                   [](const LockChain& a, const LockChain& b) {
                     // Longer chains come first; ties go by the first waiter's name, then its TID,
                     // so threads of one name still order.
                     if (a.links.size() != b.links.size()) return a.links.size() > b.links.size();
                     const JavaThread& x = *a.links.front().waiter;
                     const JavaThread& y = *b.links.front().waiter;
                     return x.Name != y.Name ? x.Name < y.Name : x.TID < y.TID;
                   });
  return analysis;
}

LockAnalysis AnalyzeLocks(const JavaThreadDump& dump) {
  std::vector<const JavaThread*> threads;
  threads.reserve(dump.Threads.size());
  // The map's order only fixes the input; AnalyzeLocks sorts again by TID.
  for (const auto& [tid, t] : dump.Threads) threads.push_back(&t);
  return AnalyzeLocks(threads);
}

std::vector<std::vector<std::string>> JvmReportedDeadlocks(std::string_view dump_text) {
  std::vector<std::vector<std::string>> found;
  bool inside = false;
  for (std::string_view line : strings::Lines(dump_text)) {
    // A trailing carriage return is cut so the header comparison also matches CRLF dumps.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == "Found one Java-level deadlock:") {
      inside = true;
      // Each header opens a new list, even when no name follows before the next header.
      found.emplace_back();
      continue;
    }
    if (!inside) continue;
    // Reading stops at the stack section after the summary, whose quoted thread headers would
    // otherwise be taken as names.
    if (line.starts_with("Java stack information for the threads listed above")) {
      inside = false;
    } else if (line.size() >= 3 && line.front() == '"' && line.ends_with("\":")) {
      found.back().emplace_back(line.substr(1, line.size() - 3));
    }
  }
  return found;
}

std::string FormatLockAnalysis(const LockAnalysis& analysis, const CpuShares* cpu,
                               const std::vector<std::vector<std::string>>& jvm_deadlocks) {
  std::string out;
  for (size_t i = 0; i < analysis.deadlocks.size(); ++i) {
    const Deadlock& d = analysis.deadlocks[i];
    // A cycle's thread count is its link count, since each member waits exactly once in it.
    out += fmt::format("Deadlock {}: {}\n", i + 1, plural(d.cycle.size(), "thread", "threads"));
    appendLinks(out, d.cycle, cpu, "  ");
    if (!d.behind.empty()) {
      out += "  Waiting behind it:\n";
      for (const LockChain& c : d.behind) appendLinks(out, c.links, cpu, "    ");
    }
    out += "\n";
  }
  for (size_t i = 0; i < analysis.chains.size(); ++i) {
    const LockChain& c = analysis.chains[i];
    out += fmt::format("Blocking chain {}: {}, head {}\n", i + 1,
                       plural(c.links.size() + 1, "thread", "threads"), threadLine(*c.head(), cpu));
    appendLinks(out, c.links, cpu, "  ");
    out += "\n";
  }
  std::set<std::string> deadlocked;
  for (const Deadlock& d : analysis.deadlocks) {
    // Cycle waiters alone cover every member, since each member is the waiter of one link.
    for (const LockWait& w : d.cycle) deadlocked.insert(w.waiter->Name);
  }
  for (const auto& names : jvm_deadlocks) {
    // A JVM deadlock counts as shown when each of its names is deadlocked in the analysis, even
    // across different cycles; an empty name list counts as shown.
    bool shown =
        std::all_of(names.begin(), names.end(), [&](const std::string& n) { return deadlocked.count(n); });
    if (shown) continue;
    std::vector<std::string> quoted;
    for (const std::string& n : names) quoted.push_back("\"" + text::Clean(n, text::Policy::kTable) + "\"");
    out += fmt::format("The JVM reported a deadlock of {} that the lock lines do not show.\n",
                       strings::Join(quoted, ", "));
  }
  if (out.empty()) return "No blocking chains or deadlocks in this thread dump.\n";
  while (out.size() > 1 && out.ends_with("\n\n")) out.pop_back();
  return out;
}

std::string SummarizeLockAnalysis(const LockAnalysis& analysis) {
  if (analysis.empty()) return "no blocking chains or deadlocks";
  std::vector<std::string> parts;
  if (!analysis.deadlocks.empty()) {
    size_t members = 0;
    // The thread count is the sum of cycle links; chains add only their own count.
    for (const Deadlock& d : analysis.deadlocks) members += d.cycle.size();
    parts.push_back(fmt::format("{} ({})", plural(analysis.deadlocks.size(), "deadlock", "deadlocks"),
                                plural(members, "thread", "threads")));
  }
  if (!analysis.chains.empty()) {
    parts.push_back(plural(analysis.chains.size(), "blocking chain", "blocking chains"));
  }
  return strings::Join(parts, ", ");
}

}  // namespace gleaner::threaddump
