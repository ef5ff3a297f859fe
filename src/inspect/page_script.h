// The fixed parts of the inspection page: its style and its script. The script reads the data
// block "inspect-data" (see report_page.cc for its layout) and builds every section from it with
// text nodes only, never markup. Constants only.
#pragma once

#include <string_view>

namespace gleaner::inspect {

extern const std::string_view kInspectStyle;
extern const std::string_view kInspectScript;

}  // namespace gleaner::inspect
