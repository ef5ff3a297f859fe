// Release: one downloadable version of the tool as the update service lists it, the decoding of
// the service's list, and the choice of the release to install. Plain values and pure
// functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "selfupdate/code.h"

namespace gleaner::selfupdate {

struct Release {
  std::string Version;  // semantic version
  std::string Arch;
  std::string OS;
  std::string Name;  // product name
  std::string Path;  // of the file on the service, beginning with "/"
  int64_t Size = 0;  // bytes
  std::string Changelog;
  std::string URL;  // base address + Path, filled in by the client
};

// Decodes the service's answer: a JSON array of release objects (unknown keys ignored, a missing
// or null member left empty; null gives an empty list). Fails with the decoder's message when
// the text is not JSON, not an array, or a member has the wrong type.
Result<std::vector<Release>> ParseReleases(std::string_view json_text);

// Whether `path` may be appended to the service's base address: it begins with exactly one "/"
// and holds no "\", "@", control character or "." / ".." segment, none of which a release file's
// path needs and any of which could move the download to another host or place.
bool IsSafeReleasePath(std::string_view path);

// The first release in list order whose version ranks above `running` (Semantic Versioning 2.0.0
// precedence) and whose OS, Arch and Name equal the code's OS, Arch and Product; nothing when
// none does or the list is empty. A release version that does not parse is passed over with a
// debug record "error making version from <text>, <cause>". Errors: "error making version from
// <running>, <cause>" when `running` is not a strict semantic version and the list is not empty.
Result<std::optional<Release>> SelectRelease(const std::vector<Release>& releases, std::string_view running,
                                             const Code& code);

}  // namespace gleaner::selfupdate
