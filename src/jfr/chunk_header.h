// The header that opens every chunk of a flight recording: the magic "FLR\0", the format version,
// the chunk's size, where its last metadata event and its last checkpoint event lie, when it
// started (wall clock and ticks), the tick rate, and a state byte with feature flags. A recording
// is a sequence of such chunks, each readable on its own. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/status.h"

namespace gleaner::jfr {

inline constexpr uint64_t kChunkHeaderSize = 68;

struct ChunkHeader {
  uint16_t major = 0;
  uint16_t minor = 0;
  // The chunk's size in bytes, header included, as of the writer's last update of the header.
  uint64_t size = 0;
  // Offsets from the chunk's start; 0 when none was written yet.
  uint64_t checkpoint_offset = 0;
  uint64_t metadata_offset = 0;
  int64_t start_nanos = 0;  // wall clock at the chunk's start: nanoseconds since 1970 (UTC)
  int64_t duration_nanos = 0;
  int64_t start_ticks = 0;
  int64_t ticks_per_second = 0;
  // 0 when the chunk is complete; otherwise the writer's generation (255 while it rewrites the
  // header). Files of version 2.0 keep 0 here.
  uint8_t state = 0;
  uint16_t flags = 0;

  bool CompressedIntegers() const { return (flags & 1) != 0; }
  // Event start times after the first of a run are stored as differences (newer JDKs).
  bool CompressedTicks() const { return (flags & 4) != 0; }
  bool Finished() const { return state == 0; }
};

// True when `bytes` starts with the chunk magic "FLR\0".
bool HasChunkMagic(std::string_view bytes);

// Reads the header from the first kChunkHeaderSize bytes of `bytes`. Errors: "fewer than 68 bytes
// for a chunk header", "no chunk magic \"FLR\\0\"", "format version <major>.<minor> (only 1.x and
// 2.x are read)", "ticks per second is not positive".
Result<ChunkHeader> ParseChunkHeader(std::string_view bytes);

}  // namespace gleaner::jfr
