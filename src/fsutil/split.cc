#include "fsutil/split.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "base/logger.h"
#include "fsutil/copy.h"
#include "fsutil/paths.h"
#include "platform/files.h"

namespace gleaner::fsutil {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

Status errnoStatus(std::string_view op, const std::string& path) {
  return Status::Errorf("{} {}: {}", op, path, std::strerror(errno));
}

// Copies `length` bytes from `in` (at its current position) to a new private file `name`.
Status writeChunk(std::FILE* in, const std::string& src, const std::string& name, int64_t length,
                  std::vector<char>& buffer) {
  auto out = platform::File::OpenForOverwrite(name, kPrivateFileMode);
  if (!out.ok()) return out.status();
  int64_t left = length;
  while (left > 0) {
    size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buffer.size())));
    size_t got = std::fread(buffer.data(), 1, want, in);
    if (got != want) {
      if (std::ferror(in)) return errnoStatus("read", src);
      return Status::Errorf("read {}: unexpected end of file", src);
    }
    if (Status w = out->WriteAll(buffer.data(), got); !w.ok()) return w;
    left -= static_cast<int64_t>(got);
  }
  return out->Close();
}

}  // namespace

std::string ChunkName(const std::string& path, int64_t index) {
  return fmt::format("{}_chunk{:03d}", path, index);
}

SplitResult splitFile(const std::string& path, int64_t chunk_size) {
  SplitResult result;
  log::Debug("Splitting file {} in chunks of {} bytes", path, chunk_size);
  const std::string src = CleanPath(path);
  File in(std::fopen(src.c_str(), "rb"));
  if (!in) {
    result.status = errnoStatus("open", src);
    return result;
  }
  std::error_code ec;
  const auto size = static_cast<int64_t>(std::filesystem::file_size(src, ec));
  if (ec) {
    result.status = Status::Errorf("stat {}: {}", src, ec.message());
    return result;
  }
  if (size < chunk_size) {
    log::Debug("No need to split, source file {} [{}] is smaller than chunkSize {}", src, size, chunk_size);
    return result;
  }
  const int64_t count = size / chunk_size + (size % chunk_size != 0 ? 1 : 0);
  std::vector<char> buffer(static_cast<size_t>(std::min<int64_t>(chunk_size, kSplitBufferSize)));
  for (int64_t i = 0; i < count; ++i) {
    const int64_t length = i + 1 < count ? chunk_size : size - i * chunk_size;
    const std::string name = ChunkName(src, i);
    result.status = writeChunk(in.get(), src, name, length, buffer);
    if (!result.status.ok()) {
      // A cut-short chunk would join into a broken archive; only whole chunks are kept.
      std::filesystem::remove(name, ec);
      return result;
    }
    result.chunks.push_back(name);
    log::Debug("  chunk : {}", name);
  }
  return result;
}

}  // namespace gleaner::fsutil
