/*
 * Cuts a file into chunk files. splitFile opens the cleaned source once, takes its size and calls
 * writeChunk for each chunk in index order. writeChunk copies one byte range into a new private
 * file, made exclusively, that shows up under its name only on Commit. A name joins the result
 * only after that, so on failure the list holds just the finished chunks.
 */
#include "fsutil/split.h"

#include <fmt/format.h>

#include <filesystem>

#include "base/logger.h"
#include "fsutil/copy.h"
#include "fsutil/paths.h"
#include "platform/atomic_file.h"
#include "platform/file_copy.h"
#include "platform/files.h"

namespace gleaner::fsutil {
namespace {

// Copies `length` bytes of `in` from `offset` into the new private chunk file `name`, which
// appears only when whole and never in place of anything already there.
Status writeChunk(platform::File& in, const std::string& name, uint64_t offset, uint64_t length) {
  auto out = platform::AtomicFile::Create(
      name, platform::AtomicFileOptions{.mode = kPrivateFileMode, .exclusive = true});
  if (!out.ok()) return out.status();
  auto copied =
      platform::CopyData(in, out->file(), platform::CopySpec{.offset = offset, .max_bytes = length});
  if (!copied.ok()) return copied.status();
  // A short copy means the source held fewer bytes than Stat claimed; nothing is committed.
  if (copied->bytes != length) return Status::Errorf("read {}: unexpected end of file", in.path());
  return out->Commit();
}

}  // namespace

std::string ChunkName(const std::string& path, int64_t index) {
  return fmt::format("{}_chunk{:03d}", path, index);
}

SplitResult splitFile(const std::string& path, int64_t chunk_size) {
  SplitResult result;
  log::Debug("Splitting file {} in chunks of {} bytes", path, chunk_size);
  const std::string src = CleanPath(path);
  auto in = platform::File::OpenRegularForRead(src);
  if (!in.ok()) {
    result.status = in.status();
    return result;
  }
  auto info = in->Stat();
  if (!info.ok()) {
    result.status = info.status();
    return result;
  }
  const int64_t size = info->size;
  // A file exactly chunk_size long still gives one chunk: 1000 bytes in chunks of 1000 make only
  // _chunk000.
  if (size < chunk_size) {
    log::Debug("No need to split, source file {} [{}] is smaller than chunkSize {}", src, size, chunk_size);
    return result;
  }
  // Ceiling division: 2500 bytes in chunks of 1000 give 2 + 1 = 3 chunks.
  const int64_t count = size / chunk_size + (size % chunk_size != 0 ? 1 : 0);
  for (int64_t i = 0; i < count; ++i) {
    // Only the last chunk may be shorter: for 2500 bytes it holds 2500 - 2 * 1000 = 500.
    const int64_t length = i + 1 < count ? chunk_size : size - i * chunk_size;
    const std::string name = ChunkName(src, i);
    result.status =
        writeChunk(*in, name, static_cast<uint64_t>(i * chunk_size), static_cast<uint64_t>(length));
    if (!result.status.ok()) return result;
    result.chunks.push_back(name);
    log::Debug("  chunk : {}", name);
  }
  return result;
}

}  // namespace gleaner::fsutil
