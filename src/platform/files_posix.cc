#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace gleaner::platform {
namespace {

Status osError(const char* op, const std::string& path, int err) {
  return Status::Make(err == ENOENT || err == ENOTDIR ? Status::Kind::kNotFound : Status::Kind::kError,
                      fmt::format("{} {}: {}", op, path, std::strerror(err)));
}

FileType typeOf(mode_t mode) {
  if (S_ISREG(mode)) return FileType::kRegular;
  if (S_ISDIR(mode)) return FileType::kDirectory;
  if (S_ISLNK(mode)) return FileType::kSymlink;
  return FileType::kOther;
}

FileStat fromStat(const struct stat& st) {
  FileStat out;
  out.type = typeOf(st.st_mode);
  out.mode = static_cast<uint32_t>(st.st_mode & 07777);
  out.size = static_cast<int64_t>(st.st_size);
  out.mod_time =
      std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return out;
}

struct timespec toTimespec(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / 1000000000);
  ts.tv_nsec = static_cast<long>(ns % 1000000000);
  if (ts.tv_nsec < 0) {
    ts.tv_nsec += 1000000000;
    ts.tv_sec -= 1;
  }
  return ts;
}

// A path with a NUL byte would be cut short by the system calls and name another file.
bool refused(const std::string& path) { return path.find('\0') != std::string::npos; }

int openRetrying(const std::string& path, int flags, mode_t mode) {
  if (refused(path)) {
    errno = EINVAL;
    return -1;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Result<FileStat> Stat(const std::string& path) {
  struct stat st;
  if (refused(path)) return osError("stat", path, EINVAL);
  if (::stat(path.c_str(), &st) != 0) return osError("stat", path, errno);
  return fromStat(st);
}

Result<FileStat> Lstat(const std::string& path) {
  struct stat st;
  if (refused(path)) return osError("lstat", path, EINVAL);
  if (::lstat(path.c_str(), &st) != 0) return osError("lstat", path, errno);
  return fromStat(st);
}

DirListing ReadDir(const std::string& path) {
  DirListing out;
  int fd = openRetrying(path, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) {
    out.status = osError("open", path, errno);
    return out;
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    out.status = osError("open", path, errno);
    ::close(fd);
    return out;
  }
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) out.status = osError("readdir", path, errno);
      break;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry{name, FileType::kOther};
    switch (e->d_type) {
      case DT_REG:
        entry.type = FileType::kRegular;
        break;
      case DT_DIR:
        entry.type = FileType::kDirectory;
        break;
      case DT_LNK:
        entry.type = FileType::kSymlink;
        break;
      case DT_UNKNOWN: {
        struct stat st;
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
          entry.type = typeOf(st.st_mode);
        break;
      }
      default:
        break;
    }
    out.entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  return out;
}

Result<File> File::OpenForRead(const std::string& path) {
  int fd = openRetrying(path, O_RDONLY, 0);
  if (fd < 0) return osError("open", path, errno);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return File(fd, path);
}

Result<File> File::OpenRegularForRead(const std::string& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  int fd = openRetrying(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0) {
    // ELOOP: the path names a link, which O_NOFOLLOW refuses to open.
    if (errno == ELOOP) return Status::Errorf("open {}: not a regular file", path);
    return osError("open", path, errno);
  }
  File file(fd, path);
  struct stat st;
  if (::fstat(fd, &st) != 0) return osError("open", path, errno);
  if (!S_ISREG(st.st_mode)) return Status::Errorf("open {}: not a regular file", path);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return file;
}

Result<File> File::CreateExclusive(const std::string& path, uint32_t mode) {
  int fd = openRetrying(path, O_WRONLY | O_CREAT | O_EXCL, static_cast<mode_t>(mode));
  if (fd < 0) return osError("open", path, errno);
  return File(fd, path);
}

Result<File> File::OpenForOverwrite(const std::string& path, uint32_t mode) {
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  int fd = openRetrying(path, flags, static_cast<mode_t>(mode));
  struct stat st;
  if (fd < 0 && errno == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // O_EXCL: whatever appears at the path meanwhile fails the open rather than being followed.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return osError("open", path, errno);
    fd = openRetrying(path, flags | O_EXCL, static_cast<mode_t>(mode));
  }
  if (fd < 0) return osError("open", path, errno);
  // O_NONBLOCK only kept the open from waiting for a FIFO's reader; writes wait as usual.
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return File(fd, path);
}

Result<File> File::OpenForAppend(const std::string& path, uint32_t mode) {
  int fd = openRetrying(path, O_WRONLY | O_CREAT | O_APPEND, static_cast<mode_t>(mode));
  if (fd < 0) return osError("open", path, errno);
  return File(fd, path);
}

File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

std::string File::DescriptorPath() const { return "/proc/self/fd/" + std::to_string(fd_); }

Result<FileStat> File::Stat() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return osError("fstat", path_, errno);
  return fromStat(st);
}

Result<size_t> File::Read(char* buf, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd_, buf, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return osError("read", path_, errno);
  }
}

Status File::WriteAll(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("write", path_, errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return Status::Ok();
}

Status File::Close() {
  if (fd_ < 0) return Status::Ok();
  int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0 && errno != EINTR) return osError("close", path_, errno);
  return Status::Ok();
}

Result<std::string> ReadSmallRegularFile(const std::string& path, size_t limit) {
  int fd = openRetrying(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  if (fd < 0) return osError("open", path, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return osError("fstat", path, errno);
  if (!S_ISREG(st.st_mode)) return Status::Errorf("{}: not a regular file", path);
  std::string content;
  char buf[16384];
  while (true) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return osError("read", path, errno);
    if (got == 0) return content;
    if (content.size() + static_cast<size_t>(got) > limit) {
      return Status::Errorf("{}: more than {} bytes", path, limit);
    }
    content.append(buf, static_cast<size_t>(got));
  }
}

Status MakeFolders(const std::string& path, uint32_t mode) {
  struct stat st;
  if (refused(path)) return osError("mkdir", path, EINVAL);
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Status::Ok();
    return osError("mkdir", path, ENOTDIR);
  }
  // Make the parent first, then this folder; a folder made meanwhile by someone else is fine.
  auto slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    size_t end = slash;
    while (end > 0 && path[end - 1] == '/') --end;
    if (end > 0) {
      Status parent = MakeFolders(path.substr(0, end), mode);
      if (!parent.ok()) return parent;
    }
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    int err = errno;
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Status::Ok();
    return osError("mkdir", path, err);
  }
  return Status::Ok();
}

Status SetFileTimes(const std::string& path, std::chrono::system_clock::time_point access,
                    std::chrono::system_clock::time_point modification) {
  if (refused(path)) return osError("utimes", path, EINVAL);
  struct timespec times[2] = {toTimespec(access), toTimespec(modification)};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return osError("utimes", path, errno);
  return Status::Ok();
}

}  // namespace gleaner::platform
