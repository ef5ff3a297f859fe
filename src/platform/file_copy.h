// Copying the bytes of one open file into another: the one copy routine of the tool. Where the
// kernel allows it the bytes never pass through the program (copy_file_range, else sendfile);
// otherwise, and whenever a digest is asked for, they pass through one buffer of kCopyBlockSize
// bytes, so that memory never grows with the file. A copy is bounded (at most max_bytes) and
// checks its stop token between blocks. Thread-safe for different files; one File belongs to one
// thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stop_token>
#include <string>

#include "base/status.h"
#include "platform/files.h"

namespace gleaner::platform {

// The most bytes a copy moves between two checks of its stop token, and the size of the buffer
// the bytes pass through when they cannot stay in the kernel.
inline constexpr size_t kCopyBlockSize = size_t{1} << 20;
inline constexpr uint64_t kCopyAll = std::numeric_limits<uint64_t>::max();

struct CopySpec {
  uint64_t offset = 0;            // where the source is read from (its own position is not used)
  uint64_t max_bytes = kCopyAll;  // copy no more than this; the source's end stops a copy sooner
  bool sha256 = false;            // give the SHA-256 of the bytes copied (they then pass the buffer)
  std::stop_token stop;           // a stop between two blocks ends the copy with kInterrupted
};

struct Copied {
  uint64_t bytes = 0;  // bytes read from the source (and written, for a copy)
  std::string sha256;  // 64 lower-case hex digits when asked for, else empty
};

// Copies the bytes of `src` from spec.offset, at most spec.max_bytes, to `dst` at its current
// position (which moves past them). A source that shrinks meanwhile ends the copy at its new end;
// one that grows is read only to max_bytes. Errors: "read <src>: <reason>", "write <dst>:
// <reason>" (a full disk among them: `*write_failed`, when given, tells it from a source that
// could not be read), kInterrupted "copy <src> to <dst>: interrupted".
Result<Copied> CopyData(File& src, File& dst, const CopySpec& spec, bool* write_failed = nullptr);

// Reads the bytes CopyData would copy without writing them anywhere: their count and, when asked
// for, their SHA-256. Errors: "read <src>: <reason>", kInterrupted "read <src>: interrupted".
Result<Copied> ReadThrough(File& src, const CopySpec& spec);

// CopyData of the file `src`, opened as File::OpenRegularForRead opens it: a link at its last
// component is not followed, and only a regular file is read (never a FIFO or a device). Errors:
// those of OpenRegularForRead and CopyData.
Result<Copied> CopyFile(const std::string& src, File& dst, const CopySpec& spec,
                        bool* write_failed = nullptr);

}  // namespace gleaner::platform
