// The known-issues collector: looks for known problems in the selected runtime and writes them as
// a short report, "known_issues_<pid>.txt". The check of the applications' dependencies reads
// each deployed application's project file and asks the asset catalogue for newer versions.
// Follows the collector contract of collectors/collector.h. Not thread-safe: run one at a time.
#pragma once

#include <string>
#include <vector>

#include "collectors/collector.h"
#include "pom/dependency_check.h"

namespace gleaner::collectors {

// One problem found, with the objects it concerns. Each text is one line.
struct knownIssue {
  std::string name;
  std::string description;
  std::vector<std::string> affectedObjects;
};

struct knownIssues {
  std::vector<knownIssue> issues;  // in the order found

  // The report: "{} Known issues found.\n", then for each issue, numbered from 0,
  // "\nKnown Issue # {}", "\nName : {}", "\nDescription : {}", "\n\t{}" per affected object, and
  // "\n". A report without issues is the first line alone (22 bytes). Line breaks inside a text
  // are written as spaces, so that each text stays on its line.
  std::string write() const;
};

// Writes the report of the checks below and returns its path; never fails.
Result<std::string> KnownIssues(const Context& ctx, const discovery::VornProcess& vp,
                                const std::string& work_dir);

// Logs that the check is not supported here and finds nothing.
std::vector<knownIssue> checkProbit(const discovery::VornProcess& vp);

// One issue per application (marker "<name>-anchor.txt" in the applications folder, in name order)
// whose first "pom.xml" below its folder has dependencies with newer catalogue versions. Reads the
// copy in <work_dir>/apps when there is one, else the runtime home's "apps". A project file that
// cannot be parsed ends the check (logged at debug level) with the issues found before it.
// `check` configures the catalogue lookups (the catalogue client and 30 seconds by default).
std::vector<knownIssue> checkConnectorVersions(const discovery::VornProcess& vp, const std::string& work_dir,
                                               const pom::CheckConfig& check = {});

}  // namespace gleaner::collectors
