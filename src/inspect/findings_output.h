// The findings as the command prints them: text for a person (one block per finding, outside
// texts made printable) or JSON for a script, in a stable form whose "format" number marks a
// change:
//   {"format": 1, "bundle": "<what was opened>", "page": "<the page written>",
//    "entries": 123, "bytes_read": 456,
//    "counts": {"critical": 1, "warning": 2, "info": 0},
//    "findings": [{"rule": "deadlock", "severity": "critical", "text": "...", "evidence": "...",
//                  "source": "threaddump_4711.txt"}]}
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "inspect/findings.h"
#include "inspect/inspection.h"

namespace gleaner::inspect {

inline constexpr int kFindingsFormat = 1;

// The text: a heading line, then each finding's severity and text, the file it came from and
// its first evidence lines; "No findings." when there is none.
std::string FindingsText(const Inspection& inspection, const std::vector<Finding>& findings,
                         const std::string& page);

// The findings as the JSON form above lists them (also the inspection page's data).
json::ordered FindingsList(const std::vector<Finding>& findings);

// The JSON form above, indented with tabs, with a final line feed.
std::string FindingsJSON(const Inspection& inspection, const std::vector<Finding>& findings,
                         const std::string& page);

}  // namespace gleaner::inspect
