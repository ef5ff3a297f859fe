// ReadChunk: reads the one chunk of a recording that starts at a given offset: its header, its
// metadata, its constant pools (following the chain of checkpoint events the header points to),
// then its events in file order, handed to the visitor. A chunk whose header points nowhere useful,
// or which is cut short or still being written, is read by walking its events from the start
// instead: the metadata and checkpoint events found on the way serve for the events before the
// first one that does not fit. Not synchronised.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jfr/byte_source.h"
#include "jfr/constant_pools.h"
#include "jfr/dictionary.h"
#include "jfr/events.h"
#include "jfr/metadata.h"
#include "jfr/recording_reader.h"

namespace gleaner::jfr {

struct ChunkOutcome {
  ChunkSummary summary;
  std::vector<std::string> problems;  // "chunk at offset <n>: <what>"
  uint64_t unresolved_references = 0;
  // Where the next chunk starts; 0 when no chunk can be found after this one (it ends the
  // readable part of the file).
  uint64_t next_offset = 0;
};

// A chunk's metadata and constant pools, kept while the next chunk is read: references that chunk
// lacks are looked up here (ConstantPools::SetFallback).
struct ChunkPools {
  std::unique_ptr<Metadata> metadata;
  std::unique_ptr<ConstantPools> pools;
};

// Reads the chunk at `offset` of `source`, which must hold a chunk header there (at least
// kChunkHeaderSize bytes; the caller checks the magic). Events go to `visitor` and are counted in
// `counts`. `previous` holds the pools of the chunk read just before (or none) and is replaced by
// this chunk's (none when they could not be read).
ChunkOutcome ReadChunk(ByteSource& source, uint64_t offset, Dictionary& dictionary, EventVisitor& visitor,
                       EventCounts& counts, const ReadOptions& options, ChunkPools& previous);

}  // namespace gleaner::jfr
