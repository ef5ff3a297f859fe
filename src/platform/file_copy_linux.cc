#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "base/sha256.h"
#include "platform/file_copy.h"

namespace gleaner::platform {

// The descriptors of open files, for the copy routine alone.
struct FileAccess {
  static int Descriptor(const File& file) { return file.fd_.get(); }
};

namespace {

// How the bytes travel: in the kernel between two files, in the kernel from a file to anything,
// or through the program's buffer.
enum class Route { kFileRange, kSendfile, kBuffer };

// The errors with which the kernel says that a route does not serve these two files (another
// file system, a kernel too old, a file opened for appending): the next route is tried.
bool routeRefused(int err) {
  return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EBADF ||
         err == ETXTBSY;
}

// The errors that come from the destination rather than the source.
bool destinationFull(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

Status readError(const File& src, int err) {
  return Status::Errorf("read {}: {}", src.path(), std::strerror(err));
}

Status writeError(const File& dst, int err) {
  return Status::Errorf("write {}: {}", dst.path(), std::strerror(err));
}

class Copier {
 public:
  Copier(File& src, File* dst, const CopySpec& spec) : src_(src), dst_(dst), spec_(spec) {
    route_ = dst_ == nullptr || spec_.sha256 ? Route::kBuffer : Route::kFileRange;
    if (spec_.sha256) digest_.emplace();
  }

  Result<Copied> Run(bool* write_failed) {
    uint64_t offset = spec_.offset;
    uint64_t left = spec_.max_bytes;
    Copied copied;
    while (left > 0) {
      if (spec_.stop.stop_requested()) return interrupted();
      size_t want = static_cast<size_t>(std::min<uint64_t>(left, kCopyBlockSize));
      Result<size_t> moved = step(offset, want, write_failed);
      if (!moved.ok()) return moved.status();
      if (*moved == 0) {
        // The kernel's routes also answer 0 on file systems that do not support them: the end of
        // the file is taken only from a read.
        if (route_ == Route::kBuffer) break;
        route_ = Route::kBuffer;
        continue;
      }
      offset += *moved;
      left -= *moved;
      copied.bytes += *moved;
    }
    if (digest_) copied.sha256 = digest_->HexDigest();
    return copied;
  }

 private:
  Status interrupted() const {
    std::string what = dst_ == nullptr ? fmt::format("read {}", src_.path())
                                       : fmt::format("copy {} to {}", src_.path(), dst_->path());
    return Status::Make(Status::Kind::kInterrupted, what + ": interrupted");
  }

  // Moves up to `want` bytes at `offset` by the current route; 0 at the end (or a route that
  // gives nothing).
  Result<size_t> step(uint64_t offset, size_t want, bool* write_failed) {
    for (;;) {
      if (route_ == Route::kBuffer) return throughBuffer(offset, want, write_failed);
      ssize_t n;
      const int in = FileAccess::Descriptor(src_);
      const int out = FileAccess::Descriptor(*dst_);
      if (route_ == Route::kFileRange) {
        loff_t from = static_cast<loff_t>(offset);
        n = ::copy_file_range(in, &from, out, nullptr, want, 0);
      } else {
        off_t from = static_cast<off_t>(offset);
        n = ::sendfile(out, in, &from, want);
      }
      if (n >= 0) return static_cast<size_t>(n);
      const int err = errno;
      if (err == EINTR) continue;
      if (routeRefused(err)) {
        route_ = route_ == Route::kFileRange ? Route::kSendfile : Route::kBuffer;
        continue;
      }
      if (destinationFull(err)) {
        if (write_failed != nullptr) *write_failed = true;
        return writeError(*dst_, err);
      }
      return readError(src_, err);
    }
  }

  Result<size_t> throughBuffer(uint64_t offset, size_t want, bool* write_failed) {
    if (!buffer_) buffer_ = std::make_unique<char[]>(kCopyBlockSize);
    Result<size_t> n = src_.ReadAt(buffer_.get(), want, offset);
    if (!n.ok() || *n == 0) return n;
    if (dst_ != nullptr) {
      if (Status written = dst_->WriteAll(buffer_.get(), *n); !written.ok()) {
        if (write_failed != nullptr) *write_failed = true;
        return written;
      }
    }
    if (digest_) digest_->Update(std::string_view(buffer_.get(), *n));
    return n;
  }

  File& src_;
  File* dst_;
  const CopySpec& spec_;
  Route route_;
  std::unique_ptr<char[]> buffer_;
  std::optional<Sha256> digest_;
};

}  // namespace

Result<Copied> CopyData(File& src, File& dst, const CopySpec& spec, bool* write_failed) {
  if (write_failed != nullptr) *write_failed = false;
  return Copier(src, &dst, spec).Run(write_failed);
}

Result<Copied> ReadThrough(File& src, const CopySpec& spec) {
  return Copier(src, nullptr, spec).Run(nullptr);
}

Result<Copied> CopyFile(const std::string& src, File& dst, const CopySpec& spec, bool* write_failed) {
  if (write_failed != nullptr) *write_failed = false;
  Result<File> in = File::OpenRegularForRead(src);
  if (!in.ok()) return in.status();
  return CopyData(*in, dst, spec, write_failed);
}

}  // namespace gleaner::platform
