// The operating system's identification from the os-release file (/etc/os-release, or
// /usr/lib/os-release when that is missing): shell-style NAME=value lines, values optionally in
// double or single quotes. Pure reading; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"

namespace gleaner::platform {

struct OsRelease {
  std::string id;          // ID, e.g. "debian"
  std::string version_id;  // VERSION_ID, e.g. "12"; empty for rolling releases
};

// The ID and VERSION_ID of an os-release text; a missing variable stays empty. Comment lines and
// lines without "=" are passed over; quotes around a value are dropped and backslash escapes
// inside double quotes undone.
OsRelease ParseOsRelease(std::string_view text);

// Reads `path` (at most 64 KiB; a link is followed, as /etc/os-release usually is one), or, when
// `path` is empty, the system's file. Errors: the read's error.
Result<OsRelease> ReadOsRelease(const std::string& path = "");

}  // namespace gleaner::platform
