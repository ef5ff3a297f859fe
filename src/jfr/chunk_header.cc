/*
 * Checks the magic of a flight-recording chunk and decodes its 68-byte header. The fields are read
 * in stored order, as big-endian fixed-width values, through a ByteCursor.
 */
#include "jfr/chunk_header.h"

#include "jfr/byte_cursor.h"

namespace gleaner::jfr {

bool HasChunkMagic(std::string_view bytes) { return bytes.substr(0, 4) == std::string_view("FLR\0", 4); }

Result<ChunkHeader> ParseChunkHeader(std::string_view bytes) {
  if (bytes.size() < kChunkHeaderSize) return Status::Error("fewer than 68 bytes for a chunk header");
  if (!HasChunkMagic(bytes)) return Status::Error("no chunk magic \"FLR\\0\"");
  // The cursor spans the 64 bytes after the magic. Every field is read as fixed-width because the
  // flags that would say otherwise come last, and the size check above means the cursor cannot
  // fail.
  ByteCursor in(bytes.substr(4, kChunkHeaderSize - 4), /*compressed=*/false);
  ChunkHeader h;
  h.major = static_cast<uint16_t>(in.ReadFixed(2));
  h.minor = static_cast<uint16_t>(in.ReadFixed(2));
  if (h.major != 1 && h.major != 2)
    return Status::Errorf("format version {}.{} (only 1.x and 2.x are read)", h.major, h.minor);
  h.size = in.ReadFixed(8);
  h.checkpoint_offset = in.ReadFixed(8);
  h.metadata_offset = in.ReadFixed(8);
  h.start_nanos = static_cast<int64_t>(in.ReadFixed(8));
  h.duration_nanos = static_cast<int64_t>(in.ReadFixed(8));
  h.start_ticks = static_cast<int64_t>(in.ReadFixed(8));
  h.ticks_per_second = static_cast<int64_t>(in.ReadFixed(8));
  h.state = static_cast<uint8_t>(in.ReadFixed(1));
  // The single byte between the state and the flags is passed over.
  in.Skip(1);
  h.flags = static_cast<uint16_t>(in.ReadFixed(2));
  if (h.ticks_per_second <= 0) return Status::Error("ticks per second is not positive");
  return h;
}

}  // namespace gleaner::jfr
