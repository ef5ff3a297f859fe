// The inspection page: one self-contained HTML file (no outside script, font or style; nothing
// fetched) with the findings first, then the overview, threads, memory, logs and files. Every
// outside text goes into the page only as escaped JSON data and is shown only as text, under a
// Content-Security-Policy that lets no script but the page's own run (see base/html_page.h).
// Pure functions except WriteInspectionPage; thread-safe.
#pragma once

#include <string>
#include <vector>

#include "base/status.h"
#include "inspect/findings.h"
#include "inspect/inspection.h"

namespace gleaner::inspect {

// The whole page.
std::string InspectionHtml(const Inspection& inspection, const std::vector<Finding>& findings);

// Writes the page to `path` (mode 0600: it shows the bundle's content), under a temporary name in
// the same folder that is renamed when complete. Error: the write's ("create temporary file for
// <path>: <reason>", ...).
Status WriteInspectionPage(const std::string& path, const Inspection& inspection,
                           const std::vector<Finding>& findings);

}  // namespace gleaner::inspect
