// Files and folders through plain descriptors: file information with or without following links,
// folder entries in the order the file system gives them, reading and writing in caller-sized
// blocks, folder creation and file times. Errors read "<operation> <path>: <reason>"; a path that
// does not exist (or runs through a file) gives an error of kind kNotFound.
//
// Trees that other accounts may write (a runtime home) are read through Dir: every entry below an
// open folder is opened relative to it without following a link, so that nothing renamed or
// replaced by a link meanwhile leads the reader out of the tree, and only regular files are opened
// as files (never a FIFO or a device, which could block or never end). Files the tool writes are
// created with exactly the mode asked for, whatever the umask.
//
// The functions are thread-safe; one File or Dir object belongs to one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace gleaner::platform {

enum class FileType { kRegular, kDirectory, kSymlink, kOther };

// A file time as the file system keeps it: seconds since 1970 and nanoseconds.
struct FileTime {
  int64_t seconds = 0;
  int64_t nanos = 0;
};

// What the file system reports about one path.
struct FileStat {
  FileType type = FileType::kOther;
  uint32_t mode = 0;  // permission bits (and set-id/sticky bits), as in the low 12 bits of st_mode
  int64_t size = 0;   // bytes
  // The modification time; a time beyond the clock's range (before 1677, after 2262) is held at
  // the range's edge.
  std::chrono::system_clock::time_point mod_time;
  FileTime mod_file_time;  // the modification time exactly as the file system keeps it
  uint32_t uid = 0;        // the owning account

  bool IsDir() const { return type == FileType::kDirectory; }
  bool IsRegular() const { return type == FileType::kRegular; }
  bool IsLink() const { return type == FileType::kSymlink; }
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

// A descriptor that is closed when the object dies. Movable, not copyable.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.Release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();

  int get() const { return fd_; }
  // Gives the descriptor up without closing it.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// An open file. Closed when the object dies; Close() reports the close's own error.
class File {
 public:
  // Opens for reading (following links). Error: "open <path>: <reason>".
  static Result<File> OpenForRead(const std::string& path);
  // Opens for reading only a regular file: a link is not followed, and a FIFO, folder, device or
  // socket is refused without being opened (it is looked at through an O_PATH reference first,
  // and only a regular file is then opened through that reference, so what is read is what was
  // checked). Error: "open <path>: <reason>" (kNotFound when missing), the reason "not a regular
  // file" for a link or a file of another type.
  static Result<File> OpenRegularForRead(const std::string& path);
  // Creates a new file with exactly `mode` (the umask does not apply); fails when anything, even
  // a dangling link, is already there. Error: "open <path>: <reason>".
  static Result<File> CreateExclusive(const std::string& path, uint32_t mode);
  // Creates `path` afresh with exactly `mode` (the umask does not apply): a regular file or a link
  // already there (the link itself, never its target) is removed first, so that the tool never
  // writes into a file or through a link that someone else placed. Anything else there (a
  // folder, a device, a FIFO) is left alone and fails at once. Errors: "remove <path>: <reason>",
  // "remove <path>: not a regular file or a link", "open <path>: <reason>".
  static Result<File> OpenForOverwrite(const std::string& path, uint32_t mode);
  // Opens for appending without following a link, creating the file with exactly `mode` when
  // missing. Error: "open <path>: <reason>".
  static Result<File> OpenForAppend(const std::string& path, uint32_t mode);
  // Creates a new file `folder`/`prefix` followed by ten random digits, open for writing, with
  // permission bits `mode` (not reduced by the umask). Nothing already there (a file, a link) is
  // used. Error: "create temporary file in <folder>: <reason>".
  static Result<File> CreateTemp(const std::string& folder, std::string_view prefix, uint32_t mode);

  File(File&& other) noexcept = default;
  File& operator=(File&& other) noexcept = default;

  const std::string& path() const { return path_; }
  // What the system reports about the open file. Error: "fstat <path>: <reason>".
  Result<FileStat> Stat() const;
  // Reads up to `size` bytes into `buf`; 0 at the end of the file. Error: "read <path>: <reason>".
  Result<size_t> Read(char* buf, size_t size);
  // Reads up to `size` bytes at `offset` into `buf`, leaving the file's position where it was; 0
  // at or past the end of the file. Error: "read <path>: <reason>".
  Result<size_t> ReadAt(char* buf, size_t size, uint64_t offset);
  // Writes all `size` bytes. Error: "write <path>: <reason>".
  Status WriteAll(const char* data, size_t size);
  // Sets the access and modification times of the open file to `time`, exactly. Error:
  // "utimes <path>: <reason>".
  Status SetTimes(const FileTime& time);
  // Forces the data written so far to the storage device. Error: "fsync <path>: <reason>".
  Status Sync();
  // Sets the permission bits of the open file to `mode` (not reduced by the umask).
  // Error: "chmod <path>: <reason>".
  Status SetMode(uint32_t mode);
  // Error: "close <path>: <reason>".
  Status Close();
  // A path that names this open file itself ("/proc/self/fd/<n>"), for a library that opens files
  // only by name: opening it reaches this file even when its name was replaced meanwhile (by a
  // link, say). Valid while the file is open.
  std::string DescriptorPath() const;

 private:
  friend class Dir;
  friend struct FileAccess;  // the copy routine (file_copy.h) hands descriptors to the kernel
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  Descriptor fd_;
  std::string path_;
};

// An open folder whose entries are reached relative to it. `relative` arguments are one or more
// names joined by "/"; an empty element, "." or ".." is refused. Nothing below the folder is
// reached through a link unless a function says so.
class Dir {
 public:
  // Opens the folder `path`; links along `path` are followed (the caller chose the path).
  // Errors: "open <path>: <reason>" (kNotFound when missing).
  static Result<Dir> Open(const std::string& path);

  Dir(Dir&& other) noexcept = default;
  Dir& operator=(Dir&& other) noexcept = default;

  // The path the folder was opened as (for messages and for joining names to).
  const std::string& path() const { return path_; }
  // Where the opened folder really is, with every link resolved, as the system reports it now
  // (moved folders report their new place). Error: "readlink <path>: <reason>".
  Result<std::string> RealPath() const;
  // Information about the folder itself. Error: "fstat <path>: <reason>".
  Result<FileStat> Stat() const;
  // The folder's entries, as ReadDir gives them.
  DirListing Read() const;
  // Information about the entry `relative` itself (a link is described as a link). Error:
  // "lstat <path>: <reason>".
  Result<FileStat> StatEntry(std::string_view relative) const;
  // The target of the link `relative`. Error: "readlink <path>: <reason>".
  Result<std::string> ReadLink(std::string_view relative) const;

  // Opens the folder `relative` without following a link on the way. Errors: "open <path>:
  // <reason>" (kNotFound when missing); "<path> is not a folder", "<path> is not a folder: a
  // link to <target>".
  Result<Dir> OpenDir(std::string_view relative) const;
  // Opens the folder that the link `name` (one name) leads to, following it. Error: "open
  // <path>: <reason>".
  Result<Dir> OpenLinkedDir(std::string_view name) const;
  // Opens the regular file `relative` for reading without following a link on the way, and
  // without opening anything that is not a regular file (as OpenRegularForRead). Errors: "open
  // <path>: <reason>" (kNotFound when missing); "<path> is not a regular file" for a folder,
  // FIFO, socket or device, "<path> is not a regular file: a link to <target>" for a link; and
  // those of OpenDir for the folders on the way.
  Result<File> OpenFile(std::string_view relative) const;

 private:
  Dir(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  // Opens `relative` as a folder (or a regular file for reading), following no link on the way;
  // `full_path` receives the path shown in messages.
  Result<int> openBelow(std::string_view relative, bool folder, std::string* full_path) const;
  Descriptor fd_;
  std::string path_;
};

// Renames `from` to `to` in one step unless something (even a dangling link) is at `to`. Errors:
// "rename <from> <to>: File exists", "rename <from> <to>: <reason>".
Status RenameNoReplace(const std::string& from, const std::string& to);

// Forces the entries of the folder `path` (a rename into it, say) to the storage device. Error:
// "fsync <path>: <reason>".
Status SyncFolder(const std::string& path);

// Creates `path` and any missing parents, each with exactly `mode` (the umask does not apply);
// an existing folder is fine and keeps its mode. Error: "mkdir <path>: <reason>".
Status MakeFolders(const std::string& path, uint32_t mode);

// Creates the folder `path` (its parent must exist) readable by the tool's account alone (0700).
// A folder already there is taken only when it is a real folder (not a link) of the tool's own
// account, and is then made 0700; anything else fails, so that the tool never writes into a
// folder that another account prepared. Errors: "mkdir <path>: <reason>", "mkdir <path>: the
// folder belongs to another account".
Status MakePrivateFolder(const std::string& path);

// Creates the folder `path` (its parent must exist) readable by the tool's account alone (0700,
// whatever the umask), only where nothing is yet: true when made, false when something (a folder,
// a file, a link, even a dangling one) already has the name. Error: "mkdir <path>: <reason>".
Result<bool> MakeNewPrivateFolder(const std::string& path);

// Creates a new folder `parent`/`prefix` followed by random characters, owned by the tool's
// account, with permission bits `mode` (not reduced by the umask), and returns its path. Nothing
// already there is used. Error: "create temporary folder in <parent>: <reason>".
Result<std::string> CreateTempFolder(const std::string& parent, std::string_view prefix, uint32_t mode);

// Sets the access and modification times of `path` (following links). Error: "utimes <path>: <reason>".
Status SetFileTimes(const std::string& path, std::chrono::system_clock::time_point access,
                    std::chrono::system_clock::time_point modification);
// Sets both times of `path` (following links) to `time`, exactly. Error: "utimes <path>: <reason>".
Status SetFileTimes(const std::string& path, const FileTime& time);

// Whether a read follows a link at the last component of the path it is given.
enum class LastLink { kRefuse, kFollow };

// The whole content of the regular file `path`, read without waiting on a FIFO or device and,
// by default, without following a link at its last component: for small files in places another
// account controls (kFollow is for a file the administrator named). Errors: "open <path>:
// <reason>" (a refused link gives "Too many levels of symbolic links"), "<path>: not a regular
// file", "<path>: more than <limit> bytes", "read <path>: <reason>".
Result<std::string> ReadSmallRegularFile(const std::string& path, size_t limit,
                                         LastLink link = LastLink::kRefuse);

}  // namespace gleaner::platform
