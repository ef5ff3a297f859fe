// The findings of an inspection: what an engineer should look at first, ranked, each with its
// evidence and the file it came from. The rules live in one table (findings.cc): each row is a
// condition over the inspection, a severity and the finding's text, so adding a rule is adding a
// row. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "inspect/inspection.h"

namespace gleaner::inspect {

enum class Severity { kCritical, kWarning, kInfo };

// "critical", "warning", "info".
std::string_view SeverityText(Severity severity);

struct Finding {
  std::string rule;  // the rule's name, stable for scripts ("deadlock", "heap-near-max", ...)
  Severity severity = Severity::kInfo;
  std::string text;      // one line
  std::string evidence;  // lines that show it; may be empty
  std::string source;    // the entry it came from; empty for the bundle as a whole
  double weight = 0;     // ranks findings of one severity: larger first
};

// A rule's name and severity, for the page's list of rules.
struct RuleInfo {
  std::string_view rule;
  Severity severity;
  std::string_view text;
};
std::vector<RuleInfo> Rules();

// The findings of `inspection`: critical first, then warnings, then notes; within a severity by
// weight, then in the rules' order. Outside texts in them are as read (not yet made printable).
std::vector<Finding> Evaluate(const Inspection& inspection);

}  // namespace gleaner::inspect
