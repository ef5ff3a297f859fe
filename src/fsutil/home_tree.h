// Folders and files of a runtime home, opened for copying or reading without following a link out
// of the home. A runtime home may be written by the runtime's own account, which need not be the
// account running the tool: whatever the tool copies or reads from it must stay inside it. Links
// below the folders opened here are never followed (see platform::Dir). Thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/status.h"
#include "platform/files.h"

namespace gleaner::fsutil {

// Opens the folder `relative` of the runtime home `home` ("logs", "apps/orders-api"); links along
// `home` itself are followed. A link that stands for a folder on the way (such as "logs" kept on
// another disk) is followed only when it leads to a folder inside the home, or when the
// administrator made it: the link belongs to root and lies in a folder that only root can change.
// Errors: kNotFound "open <path>: <reason>" when the folder (or the home) is missing; "<path> is a
// link to <target> outside the runtime home, not followed"; other failures to open.
Result<platform::Dir> OpenHomeFolder(const std::string& home, std::string_view relative);

// The content of the regular file `relative` of the runtime home (its folder opened as by
// OpenHomeFolder, the file itself never through a link) when it holds at most `max_bytes`.
// Errors: those of opening and reading; "<path> is larger than <max_bytes> bytes".
Result<std::string> ReadHomeFile(const std::string& home, std::string_view relative, size_t max_bytes);

}  // namespace gleaner::fsutil
