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

// What the reading of one chunk hands to the next: the metadata and constant pools of the chunk
// read just before (references a chunk lacks are looked up in its pools, see
// ConstantPools::SetFallback; a metadata event identical to its one is not parsed again), and the
// buffers, which keep their size.
struct ReadState {
  std::shared_ptr<const Metadata> metadata;
  std::string metadata_event;  // the bytes `metadata` was parsed from
  bool compressed_integers = true;
  std::unique_ptr<ConstantPools> pools;
  std::string window;
  std::string scratch;
};

// Reads the chunk at `offset` of `source`, which must hold a chunk header there (at least
// kChunkHeaderSize bytes; the caller checks the magic). Events go to `visitor` and are counted in
// `counts`. `state` holds what the chunk read just before left (nothing before the first) and
// receives what this one leaves (no pools when they could not be read).
ChunkOutcome ReadChunk(ByteSource& source, uint64_t offset, Dictionary& dictionary, EventVisitor& visitor,
                       EventCounts& counts, const ReadOptions& options, ReadState& state);

}  // namespace gleaner::jfr
