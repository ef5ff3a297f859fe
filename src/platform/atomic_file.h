// AtomicFile: a file written under a temporary name in its target's folder and renamed onto the
// target by Commit, so that a reader sees either the old file or the whole new one, never a part.
// Dropped without a successful Commit, the temporary file is removed. One object belongs to one
// thread at a time; different objects are independent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"

namespace gleaner::platform {

class AtomicFile {
 public:
  // Creates a new temporary file (".<name>.tmp" and six random characters) beside `path` with
  // permission bits `mode` (not reduced by the umask). Error: "create temporary file for <path>:
  // <reason>" (kNotFound when the folder is missing); "replace <path>: not a regular file or a
  // link" when something else (a device, a FIFO) stands at `path`: it is never replaced.
  static Result<AtomicFile> Create(const std::string& path, uint32_t mode);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // Appends all of `data`. Error: "write <temporary path>: <reason>".
  Status Write(std::string_view data);
  // Closes the temporary file and renames it onto the target (a link at the target is replaced,
  // not followed; anything else but a regular file is left and the commit fails). On failure the temporary
  // file is removed; errors read "close <temporary path>: <reason>" or "rename <temporary path> to <path>:
  // <reason>".
  Status Commit();

  const std::string& temp_path() const { return temp_path_; }

 private:
  AtomicFile(int fd, std::string path, std::string temp_path)
      : fd_(fd), path_(std::move(path)), temp_path_(std::move(temp_path)) {}
  void discard();

  int fd_ = -1;
  std::string path_;
  std::string temp_path_;
};

// Writes `data` as the whole content of `path` through an AtomicFile with `mode`. Returns the
// first error of Create, Write or Commit; no temporary file is left behind.
Status WriteFileAtomically(const std::string& path, std::string_view data, uint32_t mode);

}  // namespace gleaner::platform
