// FileSystem: the file operations that put a new file in place of another (temporary files,
// renames, removal) and the running program's own file, behind an interface so that tests can
// make one of them fail (derive from the object NewPosixFileSystem gives and override a call).
// The POSIX implementation keeps no state and is thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"
#include "platform/files.h"

namespace gleaner::platform {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The path of the running program's file (the target of /proc/self/exe).
  // Error: "readlink /proc/self/exe: <reason>".
  virtual Result<std::string> ExecutablePath() = 0;
  // Whether `path` itself (a link is not followed) is the running program's file: the very file
  // the process runs, not a copy of it. False when nothing is there, when the program's file was
  // replaced or removed since the process started (its path then names another file, or none),
  // or for a link. Error: "stat /proc/self/exe: <reason>", "lstat <path>: <reason>".
  virtual Result<bool> IsRunningProgram(const std::string& path) = 0;
  // The folder for temporary files: $TMPDIR when it names an absolute path, else "/tmp".
  virtual std::string TempFolder() = 0;
  // As File::CreateTemp: a new file `folder`/`prefix` followed by random digits, open for writing
  // (its path() names it), with permission bits `mode`. Error: "create temporary file in
  // <folder>: <reason>".
  virtual Result<File> CreateTemp(const std::string& folder, std::string_view prefix, uint32_t mode) = 0;
  // Renames `from` to `to` in one step, replacing a file at `to` (a link there is replaced, not
  // followed). Error: "rename <from> <to>: <reason>".
  virtual Status Rename(const std::string& from, const std::string& to) = 0;
  // Rename unless something (even a dangling link) is at `to`, as platform::RenameNoReplace.
  // Errors: "rename <from> <to>: File exists", "rename <from> <to>: <reason>".
  virtual Status RenameNoReplace(const std::string& from, const std::string& to) {
    return platform::RenameNoReplace(from, to);
  }
  // Removes the file `path` (a link itself, never what it names). Error: "remove <path>: <reason>"
  // (kNotFound when nothing is there).
  virtual Status Remove(const std::string& path) = 0;
};

// The file system of this machine.
std::unique_ptr<FileSystem> NewPosixFileSystem();

}  // namespace gleaner::platform
