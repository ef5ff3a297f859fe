// Files and folders through plain descriptors: file information with or without following links,
// folder entries in the order the file system gives them, reading and writing in caller-sized
// blocks, folder creation and file times. Errors read "<operation> <path>: <reason>"; a path that
// does not exist (or runs through a file) gives an error of kind kNotFound.
// The functions are thread-safe; one File object belongs to one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"

namespace gleaner::platform {

enum class FileType { kRegular, kDirectory, kSymlink, kOther };

// What the file system reports about one path.
struct FileStat {
  FileType type = FileType::kOther;
  uint32_t mode = 0;  // permission bits (and set-id/sticky bits), as in the low 12 bits of st_mode
  int64_t size = 0;   // bytes
  std::chrono::system_clock::time_point mod_time;

  bool IsDir() const { return type == FileType::kDirectory; }
  bool IsRegular() const { return type == FileType::kRegular; }
};

// Information about `path`, following symbolic links. Error: "stat <path>: <reason>".
Result<FileStat> Stat(const std::string& path);
// Information about `path` itself (a link is reported as a link). Error: "lstat <path>: <reason>".
Result<FileStat> Lstat(const std::string& path);

struct DirEntry {
  std::string name;
  FileType type = FileType::kOther;  // the entry's own type; links are not followed
};

// The entries of a folder ("." and ".." left out) in the order the file system gives them.
// `status` fails with "open <path>: <reason>" when the folder cannot be opened (no entries), or
// with "readdir <path>: <reason>" when reading stopped part-way (the entries read so far are kept).
struct DirListing {
  std::vector<DirEntry> entries;
  Status status;
};
DirListing ReadDir(const std::string& path);

// An open file. Closed when the object dies; Close() reports the close's own error.
class File {
 public:
  // Opens for reading. Error: "open <path>: <reason>".
  static Result<File> OpenForRead(const std::string& path);
  // Opens for reading only a regular file: a link is not followed, and a FIFO, folder, device or
  // socket is refused without waiting on it (the file is opened with O_NOFOLLOW | O_NONBLOCK
  // and then checked). Error: "open <path>: <reason>", the reason "not a regular file" for a
  // link or a file of another type.
  static Result<File> OpenRegularForRead(const std::string& path);
  // Creates a new file with `mode` (before the umask); fails when anything, even a dangling link,
  // is already there. Error: "open <path>: <reason>".
  static Result<File> CreateExclusive(const std::string& path, uint32_t mode);
  // Opens for writing from the start, creating the file with `mode` (before the umask) or emptying
  // it. A link at the path is never written through: it is removed (not what it names) and the
  // file made anew in its place. A FIFO without a reader fails at once instead of waiting.
  // Error: "open <path>: <reason>".
  static Result<File> OpenForOverwrite(const std::string& path, uint32_t mode);
  // Opens for appending, creating the file with `mode` when missing. Error: "open <path>: <reason>".
  static Result<File> OpenForAppend(const std::string& path, uint32_t mode);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // What the system reports about the open file. Error: "fstat <path>: <reason>".
  Result<FileStat> Stat() const;
  // Reads up to `size` bytes into `buf`; 0 at the end of the file. Error: "read <path>: <reason>".
  Result<size_t> Read(char* buf, size_t size);
  // Writes all `size` bytes. Error: "write <path>: <reason>".
  Status WriteAll(const char* data, size_t size);
  // Error: "close <path>: <reason>".
  Status Close();
  // A path that names this open file itself ("/proc/self/fd/<n>"), for a library that opens files
  // only by name: opening it reaches this file even when its name was replaced meanwhile (by a
  // link, say). Valid while the file is open.
  std::string DescriptorPath() const;

 private:
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// Creates `path` and any missing parents with `mode` (before the umask); an existing folder is
// fine. Error: "mkdir <path>: <reason>".
Status MakeFolders(const std::string& path, uint32_t mode);

// Sets the access and modification times of `path` (following links). Error: "utimes <path>: <reason>".
Status SetFileTimes(const std::string& path, std::chrono::system_clock::time_point access,
                    std::chrono::system_clock::time_point modification);

// The whole content of the regular file `path`, read without following a link at its last
// component and without waiting on a FIFO or device: for small files in places another account
// controls. Errors: "open <path>: <reason>" (a link gives "Too many levels of symbolic links"),
// "<path>: not a regular file", "<path>: more than <limit> bytes", "read <path>: <reason>".
Result<std::string> ReadSmallRegularFile(const std::string& path, size_t limit);

}  // namespace gleaner::platform
