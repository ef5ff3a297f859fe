// The zip form of a bundle (see bundle.h): one zip file, or the chunks of one read as a whole.
// Entries are read through libzip in place, never extracted; its checks (CRC, the compressed
// stream's integrity) report a damaged entry. One object belongs to one thread.
#pragma once

#include <memory>
#include <string>

#include "inspect/bundle.h"
#include "inspect/chunk_source.h"

namespace gleaner::inspect {

// Errors: "open <path>: <reason>", "<path> is not a zip archive: <reason>".
Result<std::unique_ptr<Bundle>> OpenZipBundle(const std::string& path, const Limits& limits);
// The same over the chunks of `chunks`; a zip whose end is missing says that its last chunk may
// be missing.
Result<std::unique_ptr<Bundle>> OpenChunkedZipBundle(const ChunkSet& chunks, const Limits& limits);

}  // namespace gleaner::inspect
