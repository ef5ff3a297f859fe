// The data of a CPU flame graph: every sample's Java stacks folded into one list, each stack
// weighted by its thread's CPU share in that sample (so that width means CPU time, not thread
// count), identical stacks of the same application, flow and pool merged. Pure functions over a
// finished report; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "profiler/profile_report.h"

namespace gleaner::flamegraph {

// Whose code a frame runs; the page colours frames by it.
enum class FrameKind {
  kRuntime = 0,      // the runtime's own packages (org.vorn., com.ostrand.)
  kJdk = 1,          // java., javax., jdk., sun., com.sun.
  kApplication = 2,  // everything else: applications and their libraries
  kSynthetic = 3,    // frames the tool adds ("[no Java frames]", "[frames cut]")
};

// The frame of a stack line: "\tat java.lang.Thread.run(java.base@17/Thread.java:840)" gives
// "java.lang.Thread.run" (the method, without location, line or class-loader prefix, so that samples
// taken at different lines of a method merge). Empty for a line that is not a frame.
std::string FrameName(std::string_view stack_line);
FrameKind KindOfFrame(std::string_view frame_name);

// Stands for the frames of a thread that has none (VM threads such as compiler threads).
inline constexpr std::string_view kNoJavaFrames = "[no Java frames]";
// Stands for the middle of a stack deeper than kMaxDepth.
inline constexpr std::string_view kFramesCut = "[frames cut]";
// Deepest stack kept: its root-most kKeepRoot frames, kFramesCut, and its kKeepLeaf top frames.
inline constexpr size_t kMaxDepth = 256;
inline constexpr size_t kKeepRoot = 192;
inline constexpr size_t kKeepLeaf = kMaxDepth - kKeepRoot - 1;

struct FoldedStack {
  std::vector<std::string> frames;  // root first
  std::string app;                  // the thread name's classification; each may be empty
  std::string flow;
  std::string pool;
  double weight = 0;    // the CPU shares (percent of their sample) of every thread sample merged here
  int64_t samples = 0;  // thread samples merged here
  // The CPU in percent of one core (share times the sample's total, divided by 100) of every
  // thread sample merged here.
  double cpu = 0;

  bool operator==(const FoldedStack&) const = default;
};

struct FoldedStacks {
  std::vector<FoldedStack> stacks;  // by frames, then application, flow and pool
  int64_t profile_samples = 0;      // samples of the profile
  double total_weight = 0;          // sum of the stacks' weights
};

// Folds every thread sample with a CPU share above zero.
FoldedStacks FoldStacks(const profiler::ProfileReport& report);

}  // namespace gleaner::flamegraph
