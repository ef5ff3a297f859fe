// FileHelper: a text file that lines are appended to. A plain value; calls on different files are
// thread-safe, concurrent appends to one file may interleave lines.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"

namespace gleaner::fsutil {

struct FileHelper {
  std::string Path;

  // Appends `text` and "\n" at the end of the file, creating it (mode 0644) when missing.
  // Errors: "Error opening file %s, %v" and "Error writing to file %s, %v" (path, cause).
  Status AppendString(std::string_view text) const;
};

}  // namespace gleaner::fsutil
