// StagedFile: a new version of a file, copied into a temporary file beside its target, forced to
// disk and given its final permissions, then moved onto the target (or another name in the same
// folder) by one rename, so that the target is never half-written: a reader, or the running
// program, sees the old file or the whole new one. Dropped without a successful move, the
// temporary file is removed. One object belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "base/status.h"
#include "platform/file_system.h"

namespace gleaner::selfupdate {

// What the copy must hold.
struct ExpectedContent {
  int64_t size = -1;   // bytes; negative: not checked
  std::string sha256;  // lower-case hex; empty: not checked
};

class StagedFile {
 public:
  // Copies the regular file `source` (a link is not followed) into a new temporary file
  // "." + the target's name + ".new-" + digits in the target's folder, checks it against
  // `expected`, forces its data to disk and sets its permission bits to `mode`. Errors: the file
  // operations' own; "target file <temp> should size <n>, but is <m>"; "the copy <temp> differs
  // from the verified file <source>"; "changing chmod: <cause>". Nothing is left on failure.
  static Result<StagedFile> Create(platform::FileSystem& files, const std::string& source,
                                   const std::string& target, const ExpectedContent& expected, uint32_t mode);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // Renames the staged file to `path` (replacing a file there). On failure the staged file stays
  // for another attempt. Error: the rename's.
  Status MoveTo(const std::string& path);

  // The temporary file's path; empty once moved.
  const std::string& path() const { return path_; }

 private:
  StagedFile(platform::FileSystem& files, std::string path) : files_(&files), path_(std::move(path)) {}

  platform::FileSystem* files_;
  std::string path_;
};

// Copies the regular file `src` (a link is not followed) to the end of the open, empty file
// `dst` and forces the data to disk. Returns the SHA-256 of the bytes copied. A source larger
// than `max_size` bytes (when not negative) is refused before anything is copied, and a copy
// stops once it passes `max_size` (a file that grows meanwhile): kTooLarge, "<src> has <n> bytes,
// more than the <max> accepted". Other errors: the file operations' own (a failure to close the
// source replaces an earlier result); "target file <dst> should size <n>, but is <m>" when the
// copy's size on disk differs from the source's.
Result<std::string> copyFile(platform::File& dst, const std::string& src, int64_t max_size = -1);

// Whether the regular file `path` (a link is not followed) holds `expected`: its size and the
// SHA-256 of its bytes. Errors: the file operations' own; "<path> has <n> bytes, not <m>"; "the
// SHA-256 of <path> is <got>, not <expected>".
Status CheckFileContent(const std::string& path, const ExpectedContent& expected);

}  // namespace gleaner::selfupdate
