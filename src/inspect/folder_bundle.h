// The folder form of a bundle (see bundle.h): a work folder left unzipped. It is walked without
// following links (a link is listed, never followed or read), to a bounded depth, and files are
// opened below the folder only as regular files. One object belongs to one thread.
#pragma once

#include <memory>
#include <string>

#include "inspect/bundle.h"

namespace gleaner::inspect {

// Error: "open <path>: <reason>".
Result<std::unique_ptr<Bundle>> OpenFolderBundle(const std::string& path, const Limits& limits);

}  // namespace gleaner::inspect
