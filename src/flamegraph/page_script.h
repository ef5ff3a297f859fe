// The fixed parts of the flame graph page: its style and its script. The script reads the data
// block "flame-data" (see flamegraph_page.cc for its layout) and draws the graph. Constants only.
#pragma once

#include <string_view>

namespace gleaner::flamegraph {

extern const std::string_view kPageStyle;
extern const std::string_view kPageScript;

}  // namespace gleaner::flamegraph
