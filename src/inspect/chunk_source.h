// The chunks of a cut bundle ("<zip>_chunk000", "_chunk001", ... beside each other) read as the
// one zip they were cut from, without joining them on disk: a libzip source whose bytes are the
// chunks' bytes one after another. Every chunk but the last has the size of the first; a chunk
// that is missing or shorter than that reads as zeros up to its size, so that the entries after
// it keep their places and only the entries that lay in it fail (their checks then report them).
// Files are opened as regular files only, never through a link. One source belongs to one
// archive on one thread.
#pragma once

#include <zip.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"

namespace gleaner::inspect {

// What was found of a cut bundle.
struct ChunkSet {
  std::string base;                // the zip's name: the first chunk's path without "_chunk000"
  std::vector<std::string> paths;  // chunk i's path, for every index up to the highest found
  std::vector<bool> present;       // whether chunk i was found
};

// True when `path` names a chunk: it ends in "_chunk" and three or more digits.
bool IsChunkName(const std::string& path);

// The chunks beside `first_chunk` (a path ending in "_chunk" and digits, whichever index it
// names): every file of its folder named after the same zip with "_chunk" and digits, by index.
// Error: "read folder <folder>: <reason>".
Result<ChunkSet> FindChunks(const std::string& first_chunk);

// A read-only, seekable libzip source over the chunks of `set`. `notes` receives a line for each
// chunk that is missing or short ("chunk 002 (<path>) is missing: its 1048576 bytes read as
// zeros"). Error: the first chunk cannot be opened, or a chunk is larger than the first.
Result<zip_source_t*> OpenChunkSource(const ChunkSet& set, std::vector<std::string>& notes);

}  // namespace gleaner::inspect
