// An asset of the asset catalogue (bazaar): one connector or module with its current version, as
// the catalogue describes it in JSON. A plain value; thread-safe to copy and read.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"

namespace gleaner::catalogue {

struct Asset {
  std::string GroupID;
  std::string AssetID;
  std::string Version;  // the asset's current version
  std::string MinorVersion;
  std::string Description;
  bool IsPublic = false;
  std::string Name;
  std::string Type;
  std::chrono::system_clock::time_point CreatedDate;
  std::chrono::system_clock::time_point UpdatedDate;

  // Negative, 0 or positive as Version ranks below, equal to or above `version` by
  // semantic-version precedence. A Version that is not a semantic version gives 0 (never newer);
  // a `version` that is not one ranks below a valid Version.
  int Compare(std::string_view version) const;
  // True when `version` is a semantic version.
  bool IsValidVersion(std::string_view version) const;
};

// Decodes the catalogue's JSON answer. Members other than the asset's fields are ignored, and a
// missing or null member leaves its field empty. Fails with the decoder's message when the text
// is not JSON, not an object, a field has the wrong type, or a date is not an RFC 3339 text.
Result<Asset> ParseAsset(std::string_view json_text);

// Reads an RFC 3339 time ("2024-05-01T10:15:00Z", "2024-05-01T12:15:00.5+02:00"). Returns
// nothing for any other text.
std::optional<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view text);

}  // namespace gleaner::catalogue
