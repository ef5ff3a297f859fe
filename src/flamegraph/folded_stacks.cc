/*
 * Folds a report's samples into weighted flame-graph stacks. FoldStacks walks the snapshots and
 * skips thread samples whose CPU share is not above zero. For each thread record it turns the
 * stack lines into root-first frame names (FrameName, then framesOf). It merges samples that have
 * the same frames and the same application, flow and pool. Each distinct frame list is stored once
 * and named by a small id, so the merge key holds an integer instead of a vector. At the end the
 * merged stacks are copied out and sorted by their frames.
 */
#include "flamegraph/folded_stacks.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>

#include "profiler/thread_name.h"

namespace gleaner::flamegraph {
namespace {

// Only lines that begin with this prefix are frames; any other line of a stack gives an empty name
// and is dropped.
constexpr std::string_view kFramePrefix = "\tat ";

// The frames of a thread, root first, cut to kMaxDepth.
std::vector<std::string> framesOf(const threaddump::JavaThread& t) {
  std::vector<std::string> frames;
  // Iterating the stack backwards gives root first, which is the order the page's tree builds
  // from.
  for (auto line = t.Stack.rbegin(); line != t.Stack.rend(); ++line) {
    std::string name = FrameName(*line);
    if (!name.empty()) frames.push_back(std::move(name));
  }
  // A thread that has no frames still shows its CPU, under one synthetic frame.
  if (frames.empty()) frames.emplace_back(kNoJavaFrames);
  if (frames.size() > kMaxDepth) {
    // Example with 300 frames: frames 0..191 stay, the middle up to the last 63 (kKeepLeaf =
    // 256-192-1) is erased, and the marker goes in at 192, so 192+1+63 = 256 frames.
    frames.erase(frames.begin() + kKeepRoot, frames.end() - static_cast<std::ptrdiff_t>(kKeepLeaf));
    frames.insert(frames.begin() + kKeepRoot, std::string(kFramesCut));
  }
  return frames;
}

using Key = std::tuple<size_t, std::string, std::string, std::string>;  // frames id, app, flow, pool

}  // namespace

std::string FrameName(std::string_view line) {
  if (!line.starts_with(kFramePrefix)) return "";
  std::string_view frame = line.substr(kFramePrefix.size());
  // Everything from "(" onward (source file and line) is dropped, so different lines of one method
  // merge.
  size_t paren = frame.find('(');
  if (paren != std::string_view::npos) frame = frame.substr(0, paren);
  // A class loader's name before the class: "app//com.example.Main.run".
  size_t loader = frame.find("//");
  if (loader != std::string_view::npos) frame = frame.substr(loader + 2);
  while (!frame.empty() && frame.back() == ' ') frame.remove_suffix(1);
  return std::string(frame);
}

FrameKind KindOfFrame(std::string_view f) {
  // Both tool markers (kNoJavaFrames, kFramesCut) begin with '['.
  if (f.starts_with('[')) return FrameKind::kSynthetic;
  for (std::string_view p : {"org.vorn.", "com.ostrand."}) {
    if (f.starts_with(p)) return FrameKind::kRuntime;
  }
  for (std::string_view p : {"java.", "javax.", "jdk.", "sun.", "com.sun."}) {
    if (f.starts_with(p)) return FrameKind::kJdk;
  }
  return FrameKind::kApplication;
}

FoldedStacks FoldStacks(const profiler::ProfileReport& report) {
  // Threads that stay the same from sample to sample share one record (profile_report.h), so the
  // frames of a record are read once.
  std::unordered_map<const threaddump::JavaThread*, size_t> frames_of_thread;
  // Interns frame lists: each distinct list gets the next id. Because std::map nodes never move,
  // frame_lists can point at the keys.
  std::map<std::vector<std::string>, size_t> frame_ids;
  std::vector<const std::vector<std::string>*> frame_lists;
  std::map<Key, FoldedStack> merged;
  profiler::ThreadNameCache names(report.VornVersion);

  FoldedStacks out;
  out.profile_samples = static_cast<int64_t>(report.SnapshotByTimestamp.size());
  for (const auto& [time, snap] : report.SnapshotByTimestamp) {
    for (const auto& [id, ref] : snap.ThreadPerThreadID) {
      auto share = snap.CPUPerThread.find(id);
      // The negated test also skips a NaN share, not only zero and negative ones.
      if (share == snap.CPUPerThread.end() || !(share->second > 0)) continue;
      auto known = frames_of_thread.find(ref.get());
      if (known == frames_of_thread.end()) {
        // If this list is already present, emplace adds nothing and `at` gives the existing id.
        auto [at, added] = frame_ids.emplace(framesOf(*ref), frame_lists.size());
        if (added) frame_lists.push_back(&at->first);
        known = frames_of_thread.emplace(ref.get(), at->second).first;
      }
      const profiler::ThreadNameParts& parts = names.Classify(ref->Name);
      FoldedStack& s = merged[Key{known->second, parts.app, parts.flow, parts.pool}];
      s.weight += share->second;
      ++s.samples;
      // Turns the share into percent of one core. For example, share 25 of a sample whose TotalCPU
      // is 200 adds 50.
      s.cpu += share->second * snap.TotalCPU / 100;
      out.total_weight += share->second;
    }
  }
  out.stacks.reserve(merged.size());
  for (auto& [key, s] : merged) {
    s.frames = *frame_lists[std::get<0>(key)];
    s.app = std::get<1>(key);
    s.flow = std::get<2>(key);
    s.pool = std::get<3>(key);
    out.stacks.push_back(std::move(s));
  }
  // `merged` is ordered by frame id, and ids follow the order in which lists were first met, so
  // this sort is what orders stacks by their frame names.
  std::sort(out.stacks.begin(), out.stacks.end(), [](const FoldedStack& a, const FoldedStack& b) {
    return std::tie(a.frames, a.app, a.flow, a.pool) < std::tie(b.frames, b.app, b.flow, b.pool);
  });
  return out;
}

}  // namespace gleaner::flamegraph
