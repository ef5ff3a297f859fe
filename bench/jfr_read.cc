// Reads a flight recording with the recording reader as a profile consumer would: execution samples
// counted by stack while reading (the hottest methods by self samples come from those counts at the
// end), lock and allocation events summed by class. Prints what it read, the dictionary's sizes and
// the hottest methods. For bench/jfr_read_bench.sh, which times it.
//
//   jfr_read <file.jfr>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "base/text_cleaner.h"
#include "jfr/recording_reader.h"

using namespace gleaner::jfr;
using gleaner::Result;

namespace {

// The dictionary's numbers are dense, so the sums are kept in vectors indexed by them.
template <typename T>
T& at(std::vector<T>& v, uint32_t id) {
  if (id >= v.size()) v.resize(id + 1);
  return v[id];
}

class Aggregates : public EventVisitor {
 public:
  void OnExecutionSample(const ExecutionSample& e) override { ++at(samples_by_stack, e.stack); }
  void OnLock(const LockEvent& e) override { at(lock_ns_by_class, e.lock_class) += e.duration_ns; }
  void OnAllocation(const AllocationEvent& e) override { at(bytes_by_class, e.object_class) += e.bytes; }
  void OnGcPause(const GcPause& e) override { pause_ns += e.duration_ns; }

  std::vector<uint64_t> samples_by_stack;
  std::vector<int64_t> lock_ns_by_class;
  std::vector<int64_t> bytes_by_class;
  int64_t pause_ns = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: jfr_read <file.jfr>\n");
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  Dictionary dictionary;
  Aggregates aggregates;
  Result<ReadSummary> summary = ReadRecordingFile(argv[1], dictionary, aggregates);
  if (!summary.ok()) {
    std::fprintf(stderr, "jfr_read: %s\n", summary.status().message().c_str());
    return 1;
  }
  std::unordered_map<MethodId, uint64_t> self;
  for (StackId stack = 0; stack < aggregates.samples_by_stack.size(); ++stack) {
    uint64_t count = aggregates.samples_by_stack[stack];
    const StackTrace& s = dictionary.Stack(stack);
    if (count == 0) continue;
    if (!s.frames.empty()) self[s.frames[0].method] += count;
  }
  std::vector<std::pair<MethodId, uint64_t>> hottest(self.begin(), self.end());
  std::sort(hottest.begin(), hottest.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const EventCounts& c = summary->counts;
  fmt::print("chunks {}, problems {}, read in {:.3f} s\n", summary->chunks.size(), summary->problems.size(),
             seconds);
  fmt::print("execution samples {}, native samples {}, monitor enters {}, waits {}, parks {}\n",
             c.execution_samples, c.native_samples, c.monitor_enters, c.monitor_waits, c.parks);
  fmt::print(
      "allocation samples {}, TLAB events {}, collections {}, pauses {}, CPU loads {}, thread CPU loads {}\n",
      c.allocation_samples, c.new_tlab_allocations + c.outside_tlab_allocations, c.garbage_collections,
      c.gc_pauses, c.cpu_loads, c.thread_cpu_loads);
  fmt::print("other events {}, malformed {}, unresolved references {}\n", c.other, c.malformed,
             summary->unresolved_references);
  fmt::print("dictionary: {} stacks, {} methods, {} classes, {} threads\n", dictionary.StackCount(),
             dictionary.MethodCount(), dictionary.ClassCount(), dictionary.ThreadCount());
  for (size_t i = 0; i < hottest.size() && i < 5; ++i)
    fmt::print(
        "  {:8} {}\n", hottest[i].second,
        gleaner::text::Clean(dictionary.QualifiedName(hottest[i].first), gleaner::text::Policy::kTerminal));
  for (const std::string& p : summary->problems)
    fmt::print("problem: {}\n", gleaner::text::Clean(p, gleaner::text::Policy::kTerminal));
  return 0;
}
