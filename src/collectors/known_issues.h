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
  // What the checks could not look at, one line each: dependencies whose catalogue look-up failed
  // or did not finish ("<application>: <group>:<artifact> (<reason>)"), and project files that
  // could not be read ("<path> (<reason>)").
  std::vector<std::string> unchecked_dependencies;
  std::vector<std::string> unread_projects;

  // Whether everything was checked.
  bool complete() const { return unchecked_dependencies.empty() && unread_projects.empty(); }
  // What was not checked, "<N> dependencies could not be checked: <a>; <b>" and "<N> project files
  // could not be read: ...", joined by ". "; empty when complete.
  std::string incompleteness() const;
  // The report: "{} Known issues found.\n" (when something was not checked: "{} Known issues found;
  // the check is incomplete.\n" followed by the lines of incompleteness()), then for each issue,
  // numbered from 0, "\nKnown Issue # {}", "\nName : {}", "\nDescription : {}", "\n\t{}" per
  // affected object, and "\n". A complete report without issues is the first line alone (22 bytes).
  // Line breaks inside a text are written as spaces, so that each text stays on its line.
  std::string write() const;
};

// Writes the report of the check below and returns its path. When something could not be checked
// the report is written all the same (it says what was checked) and the result is the error
// "<incompleteness>; <path> holds what was checked". Logs a warning naming each issue found.
Result<std::string> KnownIssues(const Context& ctx, const discovery::VornProcess& vp,
                                const std::string& work_dir);

// One issue per application (marker "<name>-anchor.txt" in the applications folder, in name order)
// whose first "pom.xml" below its folder has dependencies with newer catalogue versions. Reads the
// copy in <work_dir>/apps when there is one, else the runtime home's "apps". Every application is
// checked: a project file that cannot be parsed, and a dependency the catalogue does not answer
// for, are named in the result's incompleteness. `check` configures the catalogue lookups (the
// catalogue client and 30 seconds by default).
knownIssues checkConnectorVersions(const discovery::VornProcess& vp, const std::string& work_dir,
                                   const pom::CheckConfig& check = {});

}  // namespace gleaner::collectors
