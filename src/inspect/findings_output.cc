/*
 * Renders evaluated findings for a terminal or as a JSON document. Both take their counts from
 * countsOf, which seeds all three severities so every count appears even at zero. The text form
 * makes outside texts printable only here, as it writes them; the JSON form writes them as they
 * were read.
 */
#include "inspect/findings_output.h"

#include <fmt/format.h>

#include <map>

#include "base/json.h"
#include "base/strings.h"
#include "base/text_cleaner.h"

namespace gleaner::inspect {
namespace {

constexpr size_t kEvidenceLines = 8;
constexpr std::string_view kIndent = "          ";

std::map<Severity, int> countsOf(const std::vector<Finding>& findings) {
  std::map<Severity, int> counts{{Severity::kCritical, 0}, {Severity::kWarning, 0}, {Severity::kInfo, 0}};
  for (const Finding& f : findings) ++counts[f.severity];
  return counts;
}

std::string upper(std::string_view text) {
  std::string out(text);
  // ASCII letters only; other bytes, including parts of multi-byte characters, pass through.
  for (char& c : out) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return out;
}

}  // namespace

std::string FindingsText(const Inspection& inspection, const std::vector<Finding>& findings,
                         const std::string& page) {
  auto counts = countsOf(findings);
  std::string out =
      fmt::format("Findings of {} ({} critical, {} warnings, {} info):\n",
                  text::Clean(inspection.origin, text::Policy::kTerminal), counts[Severity::kCritical],
                  counts[Severity::kWarning], counts[Severity::kInfo]);
  if (findings.empty()) out += "No findings.\n";
  for (const Finding& f : findings) {
    // The upper-cased severity is padded to ten columns, the width of kIndent, so the finding text
    // and the evidence lines align.
    out += fmt::format("{:<10}{}\n", upper(SeverityText(f.severity)),
                       text::Clean(f.text, text::Policy::kTerminal));
    if (!f.source.empty())
      out += fmt::format("{}from {}\n", kIndent, text::Clean(f.source, text::Policy::kTerminal));
    std::vector<std::string_view> lines = strings::Lines(f.evidence);
    size_t shown = 0;
    for (std::string_view line : lines) {
      // Blank lines are skipped and do not count toward the limit.
      if (line.empty()) continue;
      // Reached only when a ninth non-empty line exists: eight lines are shown and "| ..." marks
      // the rest, so evidence of exactly eight lines shows no marker.
      if (shown == kEvidenceLines) {
        out += fmt::format("{}| ...\n", kIndent);
        break;
      }
      out += fmt::format("{}| {}\n", kIndent, text::Clean(line, text::Policy::kTerminal));
      ++shown;
    }
  }
  if (!page.empty())
    out += fmt::format("The whole inspection: {}\n", text::Clean(page, text::Policy::kTerminal));
  return out;
}

json::ordered FindingsList(const std::vector<Finding>& findings) {
  json::ordered list = json::ordered::array();
  for (const Finding& f : findings) {
    // The weight is left out; the list's order carries the ranking.
    list.push_back({{"rule", f.rule},
                    {"severity", SeverityText(f.severity)},
                    {"text", f.text},
                    {"evidence", f.evidence},
                    {"source", f.source}});
  }
  return list;
}

std::string FindingsJSON(const Inspection& inspection, const std::vector<Finding>& findings,
                         const std::string& page) {
  auto counts = countsOf(findings);
  json::ordered list = FindingsList(findings);
  // The page is written even when empty, whereas the text form then omits its line.
  json::ordered doc = {{"format", kFindingsFormat},
                       {"bundle", inspection.origin},
                       {"page", page},
                       {"entries", inspection.entries},
                       {"bytes_read", inspection.bytes_read},
                       {"counts",
                        {{"critical", counts[Severity::kCritical]},
                         {"warning", counts[Severity::kWarning]},
                         {"info", counts[Severity::kInfo]}}},
                       {"findings", std::move(list)}};
  return json::Indented(doc) + "\n";
}

}  // namespace gleaner::inspect
