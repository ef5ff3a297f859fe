// Semantic versions as the tool reads them: a text is a version when "v" followed by it has the
// form MAJOR, MAJOR.MINOR or MAJOR.MINOR.PATCH (decimal, no leading zeros), where only the full
// three-part form may carry a pre-release ("-" ...) and a build ("+" ...) part. Ordering is
// Semantic Versioning 2.0.0 precedence; a missing MINOR or PATCH counts as 0; build parts are
// ignored. Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gleaner::semver {

struct Version {
  // Numbers are kept as digit texts so that any length compares correctly.
  std::string major;
  std::string minor;                    // "0" when the text had no MINOR
  std::string patch;                    // "0" when the text had no PATCH
  std::vector<std::string> prerelease;  // dot-separated identifiers after "-", empty when none
  std::string build;                    // text after "+", without it; empty when none
};

// Returns the parsed version, or nothing when `text` is not a semantic version.
std::optional<Version> Parse(std::string_view text);
// True when `text` is a semantic version.
bool IsValid(std::string_view text);
// Returns the parsed version when `text` is a version in the strict Semantic Versioning 2.0.0
// form: exactly MAJOR.MINOR.PATCH with optional pre-release and build parts (no shorthand).
// Nothing otherwise.
std::optional<Version> ParseStrict(std::string_view text);
// Precedence of two parsed versions: negative, 0 or positive as `a` ranks below, equal to or
// above `b`.
int Compare(const Version& a, const Version& b);
// Precedence of two texts; a text that is not a version ranks below every valid one, and two
// such texts rank equal.
int Compare(std::string_view a, std::string_view b);

}  // namespace gleaner::semver
