// Cutting a file into numbered chunk files ("<file>_chunk000", "_chunk001", ...) so that a large
// archive can be uploaded in pieces. Thread-safe (no shared state).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"

namespace gleaner::fsutil {

struct SplitResult {
  std::vector<std::string> chunks;  // chunk file names written, in order
  Status status;                    // ok, or why the split stopped
};

// The name of chunk `index` of `path`: path + "_chunk" + index with at least three digits.
std::string ChunkName(const std::string& path, int64_t index);

// Cuts the regular file at `path` (cleaned) into chunks of `chunk_size` bytes (the last one holds
// the rest) written next to it, each through platform::CopyData and put in place whole (readable by
// the tool's account alone) where nothing is yet: a chunk never replaces a file already there. A
// file smaller than `chunk_size` is left alone: no chunks, ok. On failure `chunks` lists the chunk
// files completed before it; the source file is never changed. REQUIRES: chunk_size > 0.
SplitResult splitFile(const std::string& path, int64_t chunk_size);

}  // namespace gleaner::fsutil
