/*
 * Reads a flight recording in one pass and reduces it to ranked lists of methods, locks and
 * allocation sites, plus garbage-collection totals. The Tally visitor receives each event from the
 * reader and counts it under the dictionary's numeric ids. Only in Fill are the ids resolved to
 * names, stacks merged by method, and the lists ranked and cut to their limits. SummariseRecording
 * joins reader and tally; FormatRecordingHighlights and ShownDuration turn a finished summary into
 * console text. The tally holds the dictionary by reference and looks names up in it both while
 * events arrive and in Fill.
 */
#include "profiler/recording_summary.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/strings.h"
#include "base/text_cleaner.h"
#include "jfr/recording_reader.h"
#include "profiler/profiler.h"

namespace gleaner::profiler {
namespace {

using jfr::ClassId;
using jfr::StackId;
using jfr::ThreadId;

// Totals for one lock class; the size of the thread set becomes ContendedLock.threads, so a thread
// waiting many times counts once.
struct LockTally {
  uint64_t waits = 0;
  int64_t total_ns = 0;
  int64_t longest_ns = 0;
  std::set<ThreadId> threads;
};

struct AllocationTally {
  int64_t bytes = 0;
  uint64_t events = 0;
};

// A park on a condition (a pool's idle worker, a queue's taker) waits for work, not for a lock.
bool conditionWait(const std::string& parked_class) {
  return strings::EndsWith(parked_class, "$ConditionObject");
}

// Sums the events up by the dictionary's numbers while reading; names are looked up afterwards,
// once per distinct stack or class.
class Tally : public jfr::EventVisitor {
 public:
  explicit Tally(const jfr::Dictionary& dictionary) : dictionary_(dictionary) {}

  void OnExecutionSample(const jfr::ExecutionSample& s) override {
    // Native samples are dropped, so the summary's sample count and percentages cover Java code
    // only.
    if (s.native) return;
    ++samples_[s.stack];
  }
  void OnLock(const jfr::LockEvent& e) override {
    // Waits in Object.wait, and parks whose class is unknown or a condition, are treated as
    // idling. Every other kind of lock event counts as contention.
    if (e.kind == jfr::LockKind::kMonitorWait) return;
    if (e.kind == jfr::LockKind::kPark) {
      if (e.lock_class == jfr::kUnknown || conditionWait(dictionary_.Class(e.lock_class).name)) return;
    }
    LockTally& t = locks_[e.lock_class];
    ++t.waits;
    // A negative duration still counts as a wait but adds nothing to the total. Because the
    // longest starts at 0, a negative duration never becomes the longest either.
    t.total_ns += std::max<int64_t>(0, e.duration_ns);
    t.longest_ns = std::max(t.longest_ns, e.duration_ns);
    t.threads.insert(e.thread);
  }
  void OnAllocation(const jfr::AllocationEvent& e) override {
    // Allocation samples and TLAB events are kept apart because fillAllocations reports only one
    // of the two sets.
    auto& by = e.kind == jfr::AllocationKind::kSample ? sampled_ : tlab_;
    AllocationTally& t = by[{e.stack, e.object_class}];
    t.bytes += std::max<int64_t>(0, e.bytes);
    ++t.events;
  }
  void OnGarbageCollection(const jfr::GarbageCollection&) override { ++gcs_; }
  void OnGcPause(const jfr::GcPause& p) override {
    ++pauses_;
    pause_total_ += std::max<int64_t>(0, p.duration_ns);
    pause_longest_ = std::max(pause_longest_, p.duration_ns);
  }

  void Fill(RecordingSummary& out) const {
    fillMethods(out);
    fillLocks(out);
    fillAllocations(out);
    out.gc_count = gcs_;
    out.gc_pauses = pauses_;
    out.gc_pause_total_ns = pause_total_;
    out.gc_pause_longest_ns = pause_longest_;
  }

 private:
  // Names the top frame of a stack; an empty stack gets a placeholder so its allocations still
  // form a site.
  std::string topMethod(StackId stack) const {
    const jfr::StackTrace& s = dictionary_.Stack(stack);
    return s.frames.empty() ? "(no stack)" : dictionary_.QualifiedName(s.frames[0].method);
  }

  void fillMethods(RecordingSummary& out) const {
    std::unordered_map<std::string, HotMethod> methods;
    for (const auto& [stack, count] : samples_) {
      out.samples += count;
      const jfr::StackTrace& s = dictionary_.Stack(stack);
      std::unordered_set<std::string> seen;  // a recursive method counts once per sample
      for (size_t i = 0; i < s.frames.size(); ++i) {
        std::string name = dictionary_.QualifiedName(s.frames[i].method);
        HotMethod& m = methods[name];
        // Self counts only the top frame, while total counts each distinct method once per stack.
        // For example, a stack [a, b, a] seen 3 times gives a self 3 and total 3, and b total 3.
        if (i == 0) m.self += count;
        if (seen.insert(std::move(name)).second) m.total += count;
      }
    }
    std::vector<HotMethod> all;
    all.reserve(methods.size());
    for (auto& [name, m] : methods) {
      m.method = name;
      all.push_back(m);
    }
    // Sorts a copy of every method with the given order and keeps the first kRecordingTopMethods,
    // so both rankings draw from the full set.
    auto top = [&all](auto better) {
      std::vector<HotMethod> sorted = all;
      std::sort(sorted.begin(), sorted.end(), better);
      if (sorted.size() > kRecordingTopMethods) sorted.resize(kRecordingTopMethods);
      return sorted;
    };
    out.methods = top([](const HotMethod& a, const HotMethod& b) {
      // Orders by self descending, then total descending, then name ascending. The name breaks
      // ties so the order does not depend on the unordered map.
      return std::tie(b.self, b.total, a.method) < std::tie(a.self, a.total, b.method);
    });
    out.by_total = top([](const HotMethod& a, const HotMethod& b) {
      return std::tie(b.total, b.self, a.method) < std::tie(a.total, a.self, b.method);
    });
    // Methods never on top are no hot spots of their own.
    std::erase_if(out.methods, [](const HotMethod& m) { return m.self == 0; });
  }

  void fillLocks(RecordingSummary& out) const {
    for (const auto& [cls, t] : locks_) {
      // Waits are summed over every lock before the list is cut, so the header's count includes
      // locks that are not listed.
      out.lock_waits += t.waits;
      const std::string& name = dictionary_.Class(cls).name;
      out.locks.push_back({name.empty() ? "(unknown)" : name, t.waits, t.total_ns, t.longest_ns,
                           static_cast<uint64_t>(t.threads.size())});
    }
    std::sort(out.locks.begin(), out.locks.end(), [](const ContendedLock& a, const ContendedLock& b) {
      // Orders by total wait descending, then waits descending, then class name ascending.
      return std::tie(b.total_ns, b.waits, a.lock_class) < std::tie(a.total_ns, a.waits, b.lock_class);
    });
    if (out.locks.size() > kRecordingTopLocks) out.locks.resize(kRecordingTopLocks);
  }

  void fillAllocations(RecordingSummary& out) const {
    // If there is any allocation sample, TLAB events are ignored entirely.
    out.allocation_samples = !sampled_.empty();
    const auto& by = out.allocation_samples ? sampled_ : tlab_;
    std::map<std::pair<std::string, std::string>, AllocationTally> sites;
    for (const auto& [key, t] : by) {
      const std::string& cls = dictionary_.Class(key.second).name;
      // Different stacks with the same top method and class merge into one site. The ordered map
      // sorts sites by method, then class, and stable_sort keeps that order among equal byte
      // counts.
      AllocationTally& site = sites[{topMethod(key.first), cls.empty() ? "(unknown)" : cls}];
      site.bytes += t.bytes;
      site.events += t.events;
    }
    for (const auto& [key, t] : sites) out.allocations.push_back({key.first, key.second, t.bytes, t.events});
    std::stable_sort(out.allocations.begin(), out.allocations.end(),
                     [](const AllocationSite& a, const AllocationSite& b) { return a.bytes > b.bytes; });
    if (out.allocations.size() > kRecordingTopAllocations) out.allocations.resize(kRecordingTopAllocations);
  }

  struct PairHash {
    size_t operator()(const std::pair<StackId, ClassId>& p) const {
      // Packs the stack id above the class id into one 64-bit value to hash.
      return std::hash<uint64_t>()((uint64_t{p.first} << 32) | p.second);
    }
  };

  const jfr::Dictionary& dictionary_;
  std::unordered_map<StackId, uint64_t> samples_;
  std::unordered_map<ClassId, LockTally> locks_;
  std::unordered_map<std::pair<StackId, ClassId>, AllocationTally, PairHash> sampled_;
  std::unordered_map<std::pair<StackId, ClassId>, AllocationTally, PairHash> tlab_;
  uint64_t gcs_ = 0;
  uint64_t pauses_ = 0;
  int64_t pause_total_ = 0;
  int64_t pause_longest_ = 0;
};

// Names come from the recording as stored, so they pass the terminal cleaner before being printed.
std::string clean(std::string_view name) { return text::Clean(name, text::Policy::kTerminal); }

std::string percent(uint64_t part, uint64_t whole) {
  // An empty whole gives "0.0" instead of dividing by zero; 37 of 200 gives "18.5".
  return whole == 0 ? "0.0"
                    : fmt::format("{:.1f}", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
}

}  // namespace

Result<RecordingSummary> SummariseRecording(const std::string& path) {
  jfr::Dictionary dictionary;
  Tally tally(dictionary);
  // The reader fills the dictionary and feeds each event to the tally. A failed read returns its
  // status and no partial summary.
  auto read = jfr::ReadRecordingFile(path, dictionary, tally);
  if (!read.ok()) return read.status();
  RecordingSummary out;
  out.start_ns = read->StartNanos();
  out.end_ns = read->EndNanos();
  out.problems = read->problems;
  tally.Fill(out);
  return out;
}

std::string ShownDuration(int64_t ns) {
  // Rounds to the nearest millisecond, so 2,500,600ns is shown as 3ms.
  return compactDuration(std::chrono::round<std::chrono::milliseconds>(std::chrono::nanoseconds(ns)));
}

std::string FormatRecordingHighlights(const RecordingSummary& s, size_t methods, size_t locks) {
  std::string out;
  // Each table appears only when there is something to rank. Its rows are limited both by the
  // caller's count and by the list's length.
  if (s.samples > 0) {
    out += fmt::format("\nThe hottest methods of the flight recording ({} execution samples over {}):\n",
                       s.samples, ShownDuration(s.end_ns - s.start_ns));
    out += "Self %  Total %  Method\n";
    for (size_t i = 0; i < s.methods.size() && i < methods; ++i) {
      const HotMethod& m = s.methods[i];
      out += fmt::format("{:>6}  {:>7}  {}\n", percent(m.self, s.samples), percent(m.total, s.samples),
                         clean(m.method));
    }
  }
  if (!s.locks.empty()) {
    out += fmt::format("\nThe most contended locks ({} waits):\n", s.lock_waits);
    out += "Waits  Total wait  Longest  Threads  Lock\n";
    for (size_t i = 0; i < s.locks.size() && i < locks; ++i) {
      const ContendedLock& l = s.locks[i];
      out += fmt::format("{:>5}  {:>10}  {:>7}  {:>7}  {}\n", l.waits, ShownDuration(l.total_ns),
                         ShownDuration(l.longest_ns), l.threads, clean(l.lock_class));
    }
  }
  return out;
}

}  // namespace gleaner::profiler
