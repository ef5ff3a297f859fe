// The flight recording reader: reads a JDK Flight Recorder file (JDK 11 and later, and JDK 8 from
// update 262) from its bytes, chunk by chunk, and hands every execution sample, lock wait,
// allocation, garbage collection, pause and CPU load to an EventVisitor as it is read. Stack
// traces, methods, classes and threads are resolved through each chunk's constant pools into a
// Dictionary shared by all chunks.
//
// Memory: the events are streamed through a window of ReadOptions::window_bytes; what stays is
// each chunk's constant pools while the chunk is read, and the Dictionary, which grows with the
// distinct stacks, methods and threads, never with the number of events.
//
// Broken input: every size and count is checked against the bytes that remain before it is used.
// A chunk cut short, still being written (a JVM killed while recording) or otherwise broken gives
// what can be read of it and a line in ReadSummary::problems that names its offset; the chunks
// before it are kept. One reading runs on the caller's thread; the function keeps no state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "jfr/byte_source.h"
#include "jfr/dictionary.h"
#include "jfr/events.h"

namespace gleaner::jfr {

struct ReadOptions {
  // The window the events pass through; an event larger than this is passed over as malformed
  // (the events read here are tens of bytes).
  size_t window_bytes = size_t{1} << 20;
  // The most bytes one chunk's metadata and checkpoint events may hold together (each is read
  // whole); the events of a chunk with more are left unread. The JDK's chunks hold a few MiB.
  uint64_t max_pool_bytes = uint64_t{256} << 20;
};

struct ChunkSummary {
  uint64_t offset = 0;  // where the chunk starts in the file
  uint64_t bytes = 0;   // the bytes of it that were read (its size, when read whole)
  int64_t start_ns = 0;
  int64_t end_ns = 0;
  bool finished = true;  // false: the writer had not finished it (its header says so)
  bool whole = true;     // false: part of it could not be read (see the summary's problems)
  uint64_t events = 0;   // events of every type, read or passed over
};

struct ReadSummary {
  std::vector<ChunkSummary> chunks;  // the chunks read, whole or in part, in file order
  // What could not be read, one line each: "chunk at offset <n>: <what>". A line may quote a
  // name from the recording: it passes the terminal cleaner before it is shown.
  std::vector<std::string> problems;
  EventCounts counts;
  uint64_t unresolved_references = 0;  // references to constant-pool entries the chunk lacks

  // The first chunk's start and the last chunk's end; 0 without chunks.
  int64_t StartNanos() const { return chunks.empty() ? 0 : chunks.front().start_ns; }
  int64_t EndNanos() const { return chunks.empty() ? 0 : chunks.back().end_ns; }
};

// Reads the recording in `source`. Fails only when `source` does not start with a chunk header
// ("not a flight recording: <why>") or its first bytes cannot be read; everything else is reported
// in the summary.
Result<ReadSummary> ReadRecording(ByteSource& source, Dictionary& dictionary, EventVisitor& visitor,
                                  const ReadOptions& options = {});

// Reads the recording in the regular file `path` (a link, FIFO or device is refused). Errors: those
// of FileSource::Open, and those of ReadRecording prefixed with the path.
Result<ReadSummary> ReadRecordingFile(const std::string& path, Dictionary& dictionary, EventVisitor& visitor,
                                      const ReadOptions& options = {});

}  // namespace gleaner::jfr
