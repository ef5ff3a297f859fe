/*
 * Walks the source chunk by chunk, starting at offset 0. Only a missing magic at the very start,
 * or a failed first read, makes the whole call fail. After that, each chunk is checked for its
 * magic and a full header, then handed to ReadChunk, and its summary, problems and unresolved
 * references are added to the totals. Any later stop ends the loop with a problem line and keeps
 * the chunks already read. One ReadState is passed to every chunk.
 */
#include "jfr/recording_reader.h"

#include <fmt/format.h>

#include "jfr/chunk_header.h"
#include "jfr/chunk_reader.h"

namespace gleaner::jfr {

Result<ReadSummary> ReadRecording(ByteSource& source, Dictionary& dictionary, EventVisitor& visitor,
                                  const ReadOptions& options) {
  std::string scratch;
  uint64_t size = source.Size();
  Result<std::string_view> start = source.Read(0, static_cast<size_t>(std::min<uint64_t>(size, 4)), scratch);
  if (!start.ok()) return start.status();
  if (!HasChunkMagic(*start))
    return Status::Error("not a flight recording: it does not start with \"FLR\\0\"");

  ReadSummary summary;
  ReadState state;
  uint64_t offset = 0;
  while (offset < size) {
    // The bytes left from this offset to the end of the source.
    uint64_t available = size - offset;
    Result<std::string_view> magic =
        source.Read(offset, static_cast<size_t>(std::min<uint64_t>(available, 4)), scratch);
    if (!magic.ok()) {
      summary.problems.push_back(
          fmt::format("chunk at offset {}: read error: {}", offset, magic.status().message()));
      break;
    }
    // Trailing bytes that do not start with the magic end the reading.
    if (!HasChunkMagic(*magic)) {
      summary.problems.push_back(
          fmt::format("offset {}: the {} bytes after the last chunk are not a chunk", offset, available));
      break;
    }
    if (available < kChunkHeaderSize) {
      summary.problems.push_back(fmt::format(
          "chunk at offset {}: {} bytes, fewer than a chunk header: it is still being written or cut short",
          offset, available));
      break;
    }
    ChunkOutcome chunk = ReadChunk(source, offset, dictionary, visitor, summary.counts, options, state);
    summary.chunks.push_back(chunk.summary);
    summary.problems.insert(summary.problems.end(), chunk.problems.begin(), chunk.problems.end());
    summary.unresolved_references += chunk.unresolved_references;
    // A chunk must move the offset forward; one that reports an end at or before its start would
    // loop forever, so reading stops there.
    if (chunk.next_offset <= offset) break;
    offset = chunk.next_offset;
  }
  return summary;
}

Result<ReadSummary> ReadRecordingFile(const std::string& path, Dictionary& dictionary, EventVisitor& visitor,
                                      const ReadOptions& options) {
  Result<std::unique_ptr<FileSource>> source = FileSource::Open(path);
  if (!source.ok()) return source.status();
  Result<ReadSummary> summary = ReadRecording(**source, dictionary, visitor, options);
  // Only ReadRecording's errors get the path prefix; FileSource::Open's errors are returned as
  // they are.
  if (!summary.ok()) return summary.status().Wrap(path);
  return summary;
}

}  // namespace gleaner::jfr
