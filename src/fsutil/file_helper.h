// FileHelper: a text file that lines are appended to; WritePrivateFile: a file written whole.
// Files are created readable and writable by the tool's account alone (0600), whatever the umask,
// and never through a link. Plain values; calls on different files are thread-safe, concurrent
// appends to one file may interleave lines.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"

namespace gleaner::fsutil {

struct FileHelper {
  std::string Path;

  // Appends `text` and "\n" at the end of the file, creating it (mode 0600) when missing.
  // Errors: "Error opening file %s, %v" and "Error writing to file %s, %v" (path, cause).
  Status AppendString(std::string_view text) const;
};

// Writes `content` as the file `path` (mode 0600), replacing whatever file or link was there.
// Errors: "remove <path>: <reason>", "open <path>: <reason>", "write <path>: <reason>" (a full
// disk among them), "close <path>: <reason>".
Status WritePrivateFile(const std::string& path, std::string_view content);

}  // namespace gleaner::fsutil
