// The CPU flame graph page of a profile, "flamegraph.html": one self-contained HTML file (no
// network, no outside script or font) holding the folded stacks as data and a small script that
// draws them as SVG, with hover details, zoom on click, a search that highlights frames and sums
// their share, a selector for one application, flow or pool, and a switch that puts the root at
// the top. The page opens with the root in view; every frame wide enough for three characters is
// labelled (by its class and method when its whole name does not fit). Every outside text (frames,
// thread-name parts, facts) goes into the page only as escaped JSON data and is shown only as text;
// a Content-Security-Policy lets no script but the page's own run. Pure functions except
// WriteFlameGraph; thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "base/status.h"
#include "flamegraph/folded_stacks.h"
#include "profiler/profile_report.h"

namespace gleaner::flamegraph {

inline constexpr const char* kFlameGraphFile = "flamegraph.html";

// What the page says about the profile above the graph.
struct PageFacts {
  int64_t samples = 0;
  std::string from;  // the first and last sample's times as written
  std::string to;
  std::string version;  // the runtime's version; may be empty
  std::string folder;   // the profile folder's name
  std::string runtime;  // which runtime (RuntimeFacts::Summary); may be empty
};

// The whole page for `folded`.
std::string FlameGraphHtml(const FoldedStacks& folded, const PageFacts& facts);

// Folds the report's stacks and writes the page as <ProfileFolder>/flamegraph.html (mode 0600,
// written under a temporary name and renamed, so a reader never sees part of it). Returns the
// page's path, or the error of the write ("create temporary file for <path>: <reason>", ...).
Result<std::string> WriteFlameGraph(const profiler::ProfileReport& report);

}  // namespace gleaner::flamegraph
