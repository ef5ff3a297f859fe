// LentFolder: a new folder that the tool, running as root, lends to another account, so that a
// process of that account can write a file into it itself (the JVM writes its heap dump as the
// account that runs it), and the way that file comes back into the tool's hands. Taking the file
// back first takes the folder back (owned by the tool again, 0700), so that the account can no
// longer add, rename or replace anything in it; the file is then opened without following a link
// and accepted only as a regular file with no other name, of at most the size the caller expects;
// it becomes the tool's own (mode 0600) and is moved to its destination, or copied there (within
// the same bound) when the destination lies on another file system. The folder and whatever is
// left in it are removed, without following links, when the object dies.
// One object belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"
#include "platform/files.h"
#include "platform/identity.h"

namespace gleaner::platform {

class LentFolder {
 public:
  // Creates `parent`/`prefix` followed by random characters, owned by `borrower` (its uid and
  // gid) with mode 0700. Errors: "create temporary folder in <parent>: <reason>", "lend <path> to
  // uid <N>: <reason>" (the tool is not root).
  static Result<LentFolder> Create(const std::string& parent, std::string_view prefix,
                                   const Identity& borrower);

  LentFolder(LentFolder&& other) noexcept = default;
  LentFolder& operator=(LentFolder&& other) = delete;
  LentFolder(const LentFolder&) = delete;
  ~LentFolder();

  // The folder's path as the tool reaches it, and its own name.
  const std::string& path() const { return path_; }
  std::string name() const;

  // Takes the folder back and brings its file `name` to the new file `dest` (nothing there is
  // replaced). Errors: "<path>: not a regular file", "<path>: the file has other names",
  // "<path>: <N> bytes, more than the <limit> expected", "<path>: the file grew past the <limit>
  // bytes expected", and the system's "<operation> <path>: <reason>".
  Status TakeFile(std::string_view name, const std::string& dest, uint64_t limit);

  // Writes `content` as the new file `name` in the folder (mode 0644, so that the borrower reads
  // it; nothing already there is replaced or followed). Errors: the system's "<operation> <path>:
  // <reason>".
  Status PutFile(std::string_view name, std::string_view content);

 private:
  LentFolder(Descriptor fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  // Makes the folder the tool's own again (0700).
  Status takeBack();

  Descriptor fd_;
  std::string path_;
};

}  // namespace gleaner::platform
