// AtomicFile: the one way the tool puts a new file in place. The file is written under a
// temporary name in its target's folder and renamed onto the target by Commit, so that a reader
// (or the running program, for an update) sees either the old file or the whole new one, never a
// part. Dropped without a successful Commit, the temporary file is removed. Only a regular file or
// a link is ever replaced at the target (a link itself, never what it points to); a folder, a
// device or a FIFO there fails the commit and stays. One object belongs to one thread at a time;
// different objects are independent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"
#include "platform/file_system.h"
#include "platform/files.h"

namespace gleaner::platform {

struct AtomicFileOptions {
  // The permission bits of the file in place, exactly (the umask does not apply). The temporary
  // file is 0600 until the commit gives it these bits.
  uint32_t mode = 0600;
  // The data is forced to the storage device before the rename, and the rename itself after it
  // (the folder is synced): what a commit reports as done survives a power cut.
  bool sync = false;
  // Never replace anything: Create fails when a file (or a link) is already at the target, and
  // Commit fails rather than replace one that appeared meanwhile ("rename <temporary path>
  // <path>: File exists"; the temporary file then stays, as after any failed rename).
  bool exclusive = false;
  // The file operations to use (a test's, to make one fail); null: this machine's.
  FileSystem* files = nullptr;
};

class AtomicFile {
 public:
  // Creates a new, empty temporary file "." + the target's name + ".tmp-" + ten digits beside
  // `path`. Errors: "<path>: create temporary file in <folder>: <reason>" (kNotFound when the
  // folder is missing); "replace <path>: not a regular file or a link" when something else stands
  // at `path`; with `exclusive`, "create <path>: File exists".
  static Result<AtomicFile> Create(const std::string& path, const AtomicFileOptions& options);
  // Create with default options but `mode`.
  static Result<AtomicFile> Create(const std::string& path, uint32_t mode);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // Appends all of `data`. Error: "write <temporary path>: <reason>".
  Status Write(std::string_view data);
  // The open temporary file, for writers that take a File (a download, platform::CopyData). Valid
  // until the first Commit; what is written to it is what the commit puts in place.
  File& file() { return file_; }

  // Gives the temporary file its mode, syncs it (with `sync`), closes it and renames it onto the
  // target. When the file cannot be finished (a failed write-back, sync or mode) the temporary file
  // is removed; when only the rename fails it stays, so that CommitAs may put it elsewhere.
  // Errors: "chmod|fsync|close <temporary path>: <reason>", "replace <path>: not a regular file or
  // a link", "rename <temporary path> <path>: <reason>".
  Status Commit();
  // Commit onto `path`, another name in the target's folder (the rename never crosses file
  // systems), for example a versioned name beside a program that cannot be replaced. May follow a
  // Commit or CommitAs whose rename failed. Errors: as Commit; "<path> is not in the folder of
  // <target>".
  Status CommitAs(const std::string& path);

  // The target.
  const std::string& path() const { return path_; }
  // The temporary file; empty once committed or removed.
  const std::string& temp_path() const { return temp_path_; }

 private:
  AtomicFile(File file, std::string path, const AtomicFileOptions& options)
      : file_(std::move(file)), path_(std::move(path)), temp_path_(file_.path()), options_(options) {}
  Status finish();
  void discard();
  FileSystem& files();

  File file_;
  std::string path_;
  std::string temp_path_;
  AtomicFileOptions options_;
  bool finished_ = false;  // written back, closed and given its mode: only the rename is left
};

// Writes `data` as the whole content of `path` through an AtomicFile with `options` (or the
// default options but `mode`). Returns the first error of Create, Write or Commit; no temporary
// file is left behind.
Status WriteFileAtomically(const std::string& path, std::string_view data, const AtomicFileOptions& options);
Status WriteFileAtomically(const std::string& path, std::string_view data, uint32_t mode);

}  // namespace gleaner::platform
