/*
 * Copies a file into a temporary sibling of its target, hashing it on the way, then checks the
 * copy's size and SHA-256 and sets its mode. readThrough is the shared loop: it reads 64 KiB
 * blocks, optionally writes them, counts them against a bound and hashes them. copyFile and
 * CheckFileContent build on it, and copyOpen adds a sync and a size comparison. A StagedFile owns
 * its temporary path: the destructor removes the file unless a move construction or a successful
 * MoveTo cleared the path.
 */
#include "selfupdate/staged_file.h"

#include <vector>

#include "base/logger.h"
#include "base/sha256.h"

namespace gleaner::selfupdate {
namespace {

constexpr size_t kCopyBuffer = 1 << 16;

// "a/b" gives "a", "/x" gives "/", and a bare "x" gives ".".
std::string folderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Status tooLarge(const std::string& path, int64_t size, int64_t max_size) {
  return Status::Make(Status::Kind::kTooLarge,
                      fmt::format("{} has {} bytes, more than the {} accepted", path, size, max_size));
}

// Reads `src` to its end, writing every block to `dst` when there is one, and returns the SHA-256
// of the bytes read. Stops with kTooLarge once more than `max_size` bytes (when not negative)
// were read.
Result<std::string> readThrough(platform::File& src, platform::File* dst, int64_t max_size) {
  Sha256 digest;
  std::vector<char> buf(kCopyBuffer);
  int64_t total = 0;
  for (;;) {
    Result<size_t> n = src.Read(buf.data(), buf.size());
    if (!n.ok()) return n.status();
    if (*n == 0) break;
    total += static_cast<int64_t>(*n);
    // The bound is checked before the block is written, so dst never holds more than max_size
    // bytes: with max 100000, the second 65536-byte block makes 131072 and is refused, leaving
    // 65536 written.
    if (max_size >= 0 && total > max_size) return tooLarge(src.path(), total, max_size);
    if (dst != nullptr) {
      Status written = dst->WriteAll(buf.data(), *n);
      if (!written.ok()) return written;
    }
    digest.Update(std::string_view(buf.data(), *n));
  }
  return digest.HexDigest();
}

Result<std::string> copyOpen(platform::File& dst, platform::File& src, int64_t src_size, int64_t max_size) {
  // The size before the copy only feeds the debug log.
  Result<platform::FileStat> before = dst.Stat();
  if (!before.ok()) return before.status();
  Result<std::string> digest = readThrough(src, &dst, max_size);
  if (!digest.ok()) return digest;
  // Syncing before the second Stat means the compared size is that of data forced to disk.
  Status synced = dst.Sync();
  if (!synced.ok()) return synced;
  Result<platform::FileStat> after = dst.Stat();
  if (!after.ok()) return after.status();
  log::Debug("Copied file {} ({}) to original {} ({}). Target file {} ({})", src.path(), src_size, dst.path(),
             before->size, dst.path(), after->size);
  // src_size was taken before reading, so a source that shrank or grew (within the bound) during
  // the copy fails here.
  if (after->size != src_size)
    return Status::Errorf("target file {} should size {}, but is {}", dst.path(), src_size, after->size);
  return digest;
}

}  // namespace

Result<std::string> copyFile(platform::File& dst, const std::string& src, int64_t max_size) {
  Result<platform::File> source = platform::File::OpenRegularForRead(src);
  if (!source.ok()) return source.status();
  Result<platform::FileStat> st = source->Stat();
  if (!st.ok()) return st.status();
  // The size the file claims is checked first: a sparse file can claim gigabytes it never stored.
  if (max_size >= 0 && st->size > max_size) return tooLarge(src, st->size, max_size);
  // The bound is passed on as well, because the claimed size can be passed while reading if the
  // file grows.
  Result<std::string> copied = copyOpen(dst, *source, st->size, max_size);
  Status closed = source->Close();
  if (!closed.ok()) return closed;
  return copied;
}

// A wrong size from Stat fails before any byte is read, and readThrough then uses expected.size as
// its bound, so a file that grows afterwards stops the read instead of being hashed whole.
Status CheckFileContent(const std::string& path, const ExpectedContent& expected) {
  Result<platform::File> file = platform::File::OpenRegularForRead(path);
  if (!file.ok()) return file.status();
  Result<platform::FileStat> st = file->Stat();
  if (!st.ok()) return st.status();
  if (expected.size >= 0 && st->size != expected.size)
    return Status::Errorf("{} has {} bytes, not {}", path, st->size, expected.size);
  Result<std::string> digest = readThrough(*file, nullptr, expected.size);
  if (!digest.ok()) return digest.status();
  // The comparison is an exact string match, so both digests must use the same hex case.
  if (!expected.sha256.empty() && *digest != expected.sha256)
    return Status::Errorf("the SHA-256 of {} is {}, not {}", path, *digest, expected.sha256);
  return Status::Ok();
}

Result<StagedFile> StagedFile::Create(platform::FileSystem& files, const std::string& source,
                                      const std::string& target, const ExpectedContent& expected,
                                      uint32_t mode) {
  // Creating the temporary file in the target's folder keeps the later rename within one file
  // system; mode 0600 keeps the partial copy private until it is complete.
  Result<platform::File> temp = files.CreateTemp(folderOf(target), "." + nameOf(target) + ".new-", 0600);
  if (!temp.ok()) return temp.status();
  // Constructed before any work, so every early return destroys it and removes the temporary file.
  StagedFile staged(files, temp->path());  // removes the file on every way out below
  Result<std::string> sha256 = copyFile(*temp, source);
  if (!sha256.ok()) return sha256.status();
  Result<platform::FileStat> st = temp->Stat();
  if (!st.ok()) return st.status();
  // copyFile only matched the source's own size; this checks the copy against the verified size.
  if (expected.size >= 0 && st->size != expected.size)
    return Status::Errorf("target file {} should size {}, but is {}", staged.path(), expected.size, st->size);
  if (!expected.sha256.empty() && *sha256 != expected.sha256)
    return Status::Errorf("the copy {} differs from the verified file {}", staged.path(), source);
  Status moded = temp->SetMode(mode);
  if (!moded.ok()) return moded.Wrap("changing chmod");
  Status closed = temp->Close();
  if (!closed.ok()) return closed;
  // Returning moves the object out, and the move clears the local's path, so the local's
  // destructor removes nothing.
  return staged;
}

StagedFile::StagedFile(StagedFile&& other) noexcept : files_(other.files_), path_(std::move(other.path_)) {
  // Clearing the source's path ensures that only one object will remove the file.
  other.path_.clear();
}

StagedFile::~StagedFile() {
  if (path_.empty()) return;
  Status removed = files_->Remove(path_);
  // A failed removal is only logged at debug level; the destructor reports nothing.
  if (!removed.ok()) log::Debug("{}", removed.message());
}

Status StagedFile::MoveTo(const std::string& path) {
  Status moved = files_->Rename(path_, path);
  // The path is cleared only after a successful rename; after a failure, the destructor still
  // removes the temporary file unless a later MoveTo succeeds.
  if (moved.ok()) path_.clear();
  return moved;
}

}  // namespace gleaner::selfupdate
