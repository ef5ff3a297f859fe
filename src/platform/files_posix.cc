/*
 * Implements the file and folder layer over raw descriptors and system calls. Every open goes
 * through openAtRetrying, which refuses paths holding NUL, adds O_CLOEXEC and retries on EINTR.
 * Every failure becomes a Status from osError, with kind kNotFound for ENOENT or ENOTDIR. Safe
 * reads of trees that other accounts may write rest on two helpers. openRegularAt opens a name as
 * an O_PATH reference, checks its type and reopens it through /proc/self/fd. Dir::openBelow walks
 * a relative path one name at a time with O_NOFOLLOW. Whatever is created here gets its exact mode
 * afterwards from fixMode, because open and mkdir reduce the given mode by the umask.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include "base/clamped_time.h"
#include "platform/files.h"

namespace gleaner::platform {
namespace {

// ENOTDIR is counted as not found as well, since a path that runs through a regular file names
// nothing.
Status osError(const char* op, const std::string& path, int err) {
  return Status::Make(err == ENOENT || err == ENOTDIR ? Status::Kind::kNotFound : Status::Kind::kError,
                      fmt::format("{} {}: {}", op, path, std::strerror(err)));
}

// FIFOs, sockets and devices all fall to kOther.
FileType typeOf(mode_t mode) {
  if (S_ISREG(mode)) return FileType::kRegular;
  if (S_ISDIR(mode)) return FileType::kDirectory;
  if (S_ISLNK(mode)) return FileType::kSymlink;
  return FileType::kOther;
}

FileStat fromStat(const struct stat& st) {
  FileStat out;
  out.type = typeOf(st.st_mode);
  // The mask keeps the permission bits plus set-uid, set-gid and sticky, and drops the file-type
  // bits; for example, st_mode 0100644 gives 0644.
  out.mode = static_cast<uint32_t>(st.st_mode & 07777);
  out.size = static_cast<int64_t>(st.st_size);
  out.mod_file_time =
      FileTime{static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec)};
  // mod_time is derived from the exact value. mod_file_time keeps the raw seconds and nanoseconds
  // so that SetTimes can restore them unchanged.
  out.mod_time = ClampedTime(out.mod_file_time.seconds, out.mod_file_time.nanos);
  out.uid = static_cast<uint32_t>(st.st_uid);
  return out;
}

struct timespec toTimespec(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  struct timespec ts;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder. For
  // example, -1500000000 ns gives -1 s and -500000000 ns, which the adjustment turns into -2 s and
  // 500000000 ns, since timespec needs nanoseconds in 0..999999999.
  ts.tv_sec = static_cast<time_t>(ns / 1000000000);
  ts.tv_nsec = static_cast<long>(ns % 1000000000);
  if (ts.tv_nsec < 0) {
    ts.tv_nsec += 1000000000;
    ts.tv_sec -= 1;
  }
  return ts;
}

struct timespec toTimespec(const FileTime& t) {
  struct timespec ts;
  // The fields are copied without any check. Nanoseconds outside 0..999999999 make utimensat and
  // futimens fail with EINVAL.
  ts.tv_sec = static_cast<time_t>(t.seconds);
  ts.tv_nsec = static_cast<long>(t.nanos);
  return ts;
}

// A path with a NUL byte would be cut short by the system calls and name another file.
bool refused(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// A refused path sets errno to EINVAL and returns -1, so callers report it like any failed open.
// O_CLOEXEC keeps the descriptor out of programs started by exec.
int openAtRetrying(int dir_fd, const std::string& path, int flags, mode_t mode) {
  if (refused(path)) {
    errno = EINVAL;
    return -1;
  }
  int fd;
  do {
    fd = ::openat(dir_fd, path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int openRetrying(const std::string& path, int flags, mode_t mode) {
  return openAtRetrying(AT_FDCWD, path, flags, mode);
}

// No separator is doubled or added where none is needed. "/a/" with "b" and "/a" with "b" both
// give "/a/b", and an empty folder gives the relative part alone.
std::string join(const std::string& folder, std::string_view relative) {
  if (folder.empty()) return std::string(relative);
  if (folder.back() == '/') return folder + std::string(relative);
  return folder + "/" + std::string(relative);
}

// On failure the result is empty and *err holds errno. *err is 0 on success, which tells a failure
// apart from an empty target. The length readlinkat returns is used because it appends no NUL.
std::string readLinkAt(int dir_fd, const std::string& name, int* err) {
  char buf[PATH_MAX];
  ssize_t n = ::readlinkat(dir_fd, name.c_str(), buf, sizeof buf);
  if (n < 0) {
    *err = errno;
    return "";
  }
  *err = 0;
  return std::string(buf, static_cast<size_t>(n));
}

// The error for the entry `name` of `dir_fd` (shown as `full`) that could not be opened as a
// `kind` ("regular file" or "folder") with links refused: it names a link's target, or falls
// back to the open's own error `err`.
Status notA(int dir_fd, const std::string& name, const std::string& full, const char* kind, int err) {
  struct stat st;
  // The entry is looked at again without following a link. If even that fails, the open's own
  // error is what is reported.
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return osError("open", full, err);
  if (S_ISLNK(st.st_mode)) {
    int link_err;
    std::string target = readLinkAt(dir_fd, name, &link_err);
    return Status::Errorf("{} is not a {}: a link to {}", full, kind, target);
  }
  // Any `kind` other than "folder" is checked as a regular file.
  bool wrong_type = std::strcmp(kind, "folder") == 0 ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode);
  if (wrong_type) return Status::Errorf("{} is not a {}", full, kind);
  // The entry has the expected type, for example a folder that could not be opened for lack of
  // permission, so the open's own reason stands.
  return osError("open", full, err);
}

// Opens the regular file `name` of `dir_fd` for reading. The entry is first opened as a bare
// reference (O_PATH: no device driver or FIFO is touched), checked, and only then opened for
// reading through that reference, so that what is read is what was checked. Anything but a
// regular file sets `*not_regular` and fails with "<full> is not a regular file" (with ": a link
// to <target>" for a link).
Result<int> openRegularAt(int dir_fd, const std::string& name, const std::string& full, bool* not_regular) {
  *not_regular = false;
  // O_PATH gives a reference without read access, so no device driver or FIFO is touched. With
  // O_NOFOLLOW a link at `name` yields a reference to the link itself, which the S_ISREG check
  // below then refuses.
  int ref = openAtRetrying(dir_fd, name, O_PATH | O_NOFOLLOW, 0);
  if (ref < 0) return osError("open", full, errno);
  struct stat st;
  if (::fstat(ref, &st) != 0) {
    int err = errno;
    ::close(ref);
    return osError("fstat", full, err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(ref);
    *not_regular = true;
    // ELOOP is the error notA falls back to when its own look at the entry finds no link and no
    // wrong type.
    return notA(dir_fd, name, full, "regular file", ELOOP);
  }
  // Reopening through /proc/self/fd/<ref> reaches the very file that was checked, even if `name`
  // was replaced after the O_PATH open. O_NOCTTY keeps a terminal from becoming the controlling
  // one.
  int fd = openRetrying("/proc/self/fd/" + std::to_string(ref), O_RDONLY | O_NOCTTY, 0);
  // errno is saved before close so that close cannot overwrite the open's error.
  int err = errno;
  ::close(ref);
  if (fd < 0) return osError("open", full, err);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

// Sets exactly `mode` on a file or folder just created, whatever the umask took away.
Status fixMode(int fd, const std::string& path, uint32_t mode, const char* op) {
  // fchmod is not reduced by the umask, so the mode set is exactly `mode`.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return osError(op, path, errno);
  return Status::Ok();
}

}  // namespace

Result<FileStat> Stat(const std::string& path) {
  struct stat st;
  if (refused(path)) return osError("stat", path, EINVAL);
  // stat follows links, so a link is described by what it leads to.
  if (::stat(path.c_str(), &st) != 0) return osError("stat", path, errno);
  return fromStat(st);
}

Result<FileStat> Lstat(const std::string& path) {
  struct stat st;
  if (refused(path)) return osError("lstat", path, EINVAL);
  if (::lstat(path.c_str(), &st) != 0) return osError("lstat", path, errno);
  return fromStat(st);
}

namespace {

// Reads the entries of the open folder `fd` (taken over and closed) shown as `path`.
DirListing readEntries(int fd, const std::string& path) {
  DirListing out;
  // On success the DIR takes over `fd` and closedir closes it. On failure `fd` is closed here, so
  // either way the caller's descriptor is consumed.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    out.status = osError("open", path, errno);
    ::close(fd);
    return out;
  }
  for (;;) {
    // readdir returns null both at the end and on an error, so errno is cleared first. Only a
    // changed errno marks an error, and the entries read so far are kept.
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) out.status = osError("readdir", path, errno);
      break;
    }
    std::string name = e->d_name;
    // The names of the folder itself and of its parent are left out of every listing.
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
      // Some file systems leave d_type unfilled. fstatat on the folder's own descriptor, without
      // following links, then gives the entry's own type. If the entry cannot be stat'ed, it is
      // still listed as kOther.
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

}  // namespace

DirListing ReadDir(const std::string& path) {
  // No O_NOFOLLOW is used, so links along `path`, including its last name, are followed.
  int fd = openRetrying(path, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) {
    DirListing out;
    out.status = osError("open", path, errno);
    return out;
  }
  return readEntries(fd, path);
}

Result<File> File::OpenForRead(const std::string& path) {
  // Links are followed and the type is not checked. Only OpenRegularForRead limits what is opened.
  int fd = openRetrying(path, O_RDONLY, 0);
  if (fd < 0) return osError("open", path, errno);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return File(fd, path);
}

Result<File> File::OpenRegularForRead(const std::string& path) {
  if (refused(path)) return osError("open", path, EINVAL);
  bool not_regular;
  // AT_FDCWD makes a relative path start at the working directory, and `path` serves both as the
  // name opened and as the name in messages.
  auto fd = openRegularAt(AT_FDCWD, path, path, &not_regular);
  // not_regular is tested before fd.ok(), so a link or a file of another type gets the short "not
  // a regular file" reason rather than notA's longer message.
  if (not_regular) return Status::Errorf("open {}: not a regular file", path);
  if (!fd.ok()) return fd.status();
  return File(*fd, path);
}

Result<File> File::CreateExclusive(const std::string& path, uint32_t mode) {
  // O_CREAT with O_EXCL fails with EEXIST for anything at the path, even a dangling link. The mode
  // given here is reduced by the umask, so fixMode sets it exactly.
  int fd = openRetrying(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, static_cast<mode_t>(mode));
  if (fd < 0) return osError("open", path, errno);
  File file(fd, path);
  // On this early return `file` goes out of scope and closes the descriptor.
  if (Status s = fixMode(fd, path, mode, "open"); !s.ok()) return s;
  return file;
}

Result<File> File::OpenForOverwrite(const std::string& path, uint32_t mode) {
  if (refused(path)) return osError("open", path, EINVAL);
  struct stat st;
  // lstat looks at the name itself, so a link is judged as a link and not by its target.
  if (::lstat(path.c_str(), &st) == 0) {
    // Only a file or a link is replaced: never a device, a FIFO or a socket (/dev/null...).
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      return Status::Errorf("remove {}: not a regular file or a link", path);
    }
    // ENOENT is tolerated because the name may have gone since lstat.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return osError("remove", path, errno);
  } else if (errno != ENOENT) {
    // Only "nothing there" lets the creation go ahead. Any other lstat error stops it.
    return osError("lstat", path, errno);
  }
  // The exclusive create fails with EEXIST if something was put at the name after the unlink,
  // rather than writing into it.
  return CreateExclusive(path, mode);
}

Result<File> File::OpenForAppend(const std::string& path, uint32_t mode) {
  // A file that did not exist is created here exclusively, so it gets exactly `mode` from fixMode.
  // Only on EEXIST is the existing file opened.
  int fd = openRetrying(path, O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW, static_cast<mode_t>(mode));
  if (fd >= 0) {
    File file(fd, path);
    if (Status s = fixMode(fd, path, mode, "open"); !s.ok()) return s;
    return file;
  }
  if (errno != EEXIST) return osError("open", path, errno);
  // O_NOFOLLOW makes a link at the name fail. O_NONBLOCK keeps the open of a FIFO from waiting for
  // a reader; such a file is refused just below.
  fd = openRetrying(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK, 0);
  if (fd < 0) return osError("open", path, errno);
  // The File owns the descriptor from here on, so each error return below closes it.
  File file(fd, path);
  struct stat st;
  if (::fstat(fd, &st) != 0) return osError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return Status::Errorf("{} is not a regular file", path);
  // F_SETFL replaces the changeable status flags, so this drops O_NONBLOCK and keeps O_APPEND for
  // the writes that follow.
  if (::fcntl(fd, F_SETFL, O_APPEND) != 0) return osError("open", path, errno);
  return file;
}

Result<File> File::CreateTemp(const std::string& folder, std::string_view prefix, uint32_t mode) {
  // The two-character view puts '/' and NUL in the set of characters searched for; a plain "/\0"
  // literal would end at the NUL. A prefix holding either would name a path other than one in
  // `folder`.
  if (folder.empty() || refused(folder) ||
      prefix.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
    return osError("create temporary file in", folder, EINVAL);
  std::random_device seed;
  // The 64-bit seed joins two 32-bit draws of random_device.
  std::mt19937_64 random((static_cast<uint64_t>(seed()) << 32) | seed());
  std::string base = folder;
  if (base.back() != '/') base += '/';
  base += prefix;
  for (int attempt = 0; attempt < 100; attempt++) {
    // The remainder below 10^10, padded with zeros, gives exactly ten digits; for example, 42
    // becomes "0000000042". Only EEXIST leads to another of the 100 attempts.
    std::string path = fmt::format("{}{:010}", base, random() % 10000000000ULL);
    // O_EXCL with O_CREAT never follows a link: whatever is at the path fails the open.
    int fd = openRetrying(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return osError("create temporary file in", folder, errno);
    }
    File file(fd, path);
    // The file was created 0600, which the umask can narrow, and fchmod then gives it `mode`. On
    // failure the file is removed, with errno saved before unlink can change it.
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
      int err = errno;
      ::unlink(path.c_str());
      return osError("create temporary file in", folder, err);
    }
    return file;
  }
  // All 100 names were taken, and this is reported as EEXIST.
  return osError("create temporary file in", folder, EEXIST);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  // Moving an object into itself must not close its own descriptor. Otherwise the old descriptor
  // is closed before the other's is taken.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

std::string File::DescriptorPath() const { return "/proc/self/fd/" + std::to_string(fd_.get()); }

Result<FileStat> File::Stat() const {
  struct stat st;
  if (::fstat(fd_.get(), &st) != 0) return osError("fstat", path_, errno);
  return fromStat(st);
}

Result<size_t> File::Read(char* buf, size_t size) {
  for (;;) {
    // A short count is not the end of the file; only 0 is.
    ssize_t n = ::read(fd_.get(), buf, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return osError("read", path_, errno);
  }
}

Result<size_t> File::ReadAt(char* buf, size_t size, uint64_t offset) {
  // An offset past the largest off_t cannot be given to pread, so it is answered as the end of the
  // file: 0 bytes.
  if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return size_t{0};
  for (;;) {
    ssize_t n = ::pread(fd_.get(), buf, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return osError("read", path_, errno);
  }
}

Status File::WriteAll(const char* data, size_t size) {
  // write may take fewer bytes than asked, so the loop advances past what was written and retries
  // on EINTR. A size of 0 writes nothing and succeeds.
  while (size > 0) {
    ssize_t n = ::write(fd_.get(), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("write", path_, errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return Status::Ok();
}

Status File::SetTimes(const FileTime& time) {
  // The access time and the modification time both get the same exact value, set through the
  // descriptor.
  struct timespec times[2] = {toTimespec(time), toTimespec(time)};
  if (::futimens(fd_.get(), times) != 0) return osError("utimes", path_, errno);
  return Status::Ok();
}

Status File::Sync() {
  // fsync is retried on EINTR. Any other error ends it.
  while (::fsync(fd_.get()) != 0) {
    if (errno != EINTR) return osError("fsync", path_, errno);
  }
  return Status::Ok();
}

Status File::SetMode(uint32_t mode) {
  if (::fchmod(fd_.get(), static_cast<mode_t>(mode)) != 0) return osError("chmod", path_, errno);
  return Status::Ok();
}

Status File::Close() {
  // The descriptor is taken out first, so the Descriptor destructor never closes the same number
  // again, and a second Close returns Ok.
  int fd = fd_.Release();
  if (fd < 0) return Status::Ok();
  int rc = ::close(fd);
  // On Linux the descriptor is freed even when close reports EINTR, so that case counts as closed.
  if (rc != 0 && errno != EINTR) return osError("close", path_, errno);
  return Status::Ok();
}

Result<Dir> Dir::Open(const std::string& path) {
  // Links along `path`, including its last name, are followed.
  int fd = openRetrying(path, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return osError("open", path, errno);
  return Dir(fd, path);
}

Result<std::string> Dir::RealPath() const {
  int err;
  // The /proc/self/fd/<n> link of the open folder names where the folder is now, so a folder moved
  // after Open reports its new place.
  std::string real = readLinkAt(AT_FDCWD, "/proc/self/fd/" + std::to_string(fd_.get()), &err);
  if (err != 0) return osError("readlink", path_, err);
  return real;
}

Result<FileStat> Dir::Stat() const {
  struct stat st;
  if (::fstat(fd_.get(), &st) != 0) return osError("fstat", path_, errno);
  return fromStat(st);
}

DirListing Dir::Read() const {
  // A descriptor of its own, so that every listing starts at the first entry.
  int fd = openAtRetrying(fd_.get(), ".", O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) {
    DirListing out;
    out.status = osError("open", path_, errno);
    return out;
  }
  // readEntries takes over and closes this second descriptor, leaving fd_ open for later calls.
  return readEntries(fd, path_);
}

Result<int> Dir::openBelow(std::string_view relative, bool folder, std::string* full_path) const {
  *full_path = join(path_, relative);
  // full_path is set before any check, so every error names the whole path asked for. An empty
  // path or one holding NUL is refused at once.
  if (relative.empty() || refused(relative)) return osError("open", *full_path, EINVAL);
  int at = fd_.get();
  int owned = -1;  // the folder on the way that this call opened, if any
  // Only a folder this call opened is closed; the Dir's own fd_ is never closed here.
  auto release = [&] {
    if (owned >= 0) ::close(owned);
  };
  std::string walked = path_;
  for (;;) {
    size_t slash = relative.find('/');
    std::string name(relative.substr(0, slash));
    // An empty name, ".", or ".." is refused. This catches "a//b", a trailing "/" and any climb
    // out of the folder.
    if (name.empty() || name == "." || name == "..") {
      release();
      return osError("open", *full_path, EINVAL);
    }
    walked = join(walked, name);
    const bool last = slash == std::string_view::npos;
    // For a file, the last name is opened as a regular file, and openRegularAt's own error already
    // names it. Walking "a/b/c.txt" opens a from fd_, then b from a (closing a), then c.txt from b
    // (closing b).
    if (last && !folder) {
      bool not_regular;
      Result<int> fd = openRegularAt(at, name, walked, &not_regular);
      release();
      return fd;
    }
    // O_NOFOLLOW with O_DIRECTORY makes a link fail. notA then turns that failure into a message
    // naming the link's target.
    int next = openAtRetrying(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
    if (next < 0) {
      Status failed = notA(at, name, walked, "folder", errno);
      release();
      return failed;
    }
    // The previous folder on the way is closed only once the next one is open.
    release();
    // The last folder's descriptor goes to the caller, who wraps it in a Dir.
    if (last) return next;
    owned = at = next;
    relative.remove_prefix(slash + 1);
  }
}

Result<Dir> Dir::OpenDir(std::string_view relative) const {
  std::string full;
  auto fd = openBelow(relative, true, &full);
  if (!fd.ok()) return fd.status();
  return Dir(*fd, full);
}

Result<Dir> Dir::OpenLinkedDir(std::string_view name) const {
  std::string full = join(path_, name);
  // Only a single name is taken, and the open follows a link there. A name holding NUL is refused
  // later by openAtRetrying.
  if (name.empty() || name.find('/') != std::string_view::npos) return osError("open", full, EINVAL);
  int fd = openAtRetrying(fd_.get(), std::string(name), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return osError("open", full, errno);
  return Dir(fd, full);
}

Result<File> Dir::OpenFile(std::string_view relative) const {
  std::string full;
  auto fd = openBelow(relative, false, &full);
  if (!fd.ok()) return fd.status();
  return File(*fd, full);  // openRegularAt has advised sequential reading
}

Result<FileStat> Dir::StatEntry(std::string_view relative) const {
  std::string full = join(path_, relative);
  struct stat st;
  if (refused(relative)) return osError("lstat", full, EINVAL);
  // AT_SYMLINK_NOFOLLOW makes a link as the entry be described as a link. The entry is reached
  // relative to the folder's descriptor, not through `path_`.
  if (::fstatat(fd_.get(), std::string(relative).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return osError("lstat", full, errno);
  }
  return fromStat(st);
}

Result<std::string> Dir::ReadLink(std::string_view relative) const {
  std::string full = join(path_, relative);
  if (refused(relative)) return osError("readlink", full, EINVAL);
  int err;
  // The target is read relative to the open folder, and failure is told apart from an empty target
  // by `err`.
  std::string target = readLinkAt(fd_.get(), std::string(relative), &err);
  if (err != 0) return osError("readlink", full, err);
  return target;
}

Result<std::string> ReadSmallRegularFile(const std::string& path, size_t limit, LastLink link) {
  // O_NONBLOCK keeps the open of a FIFO or device from waiting, and the fstat below then refuses
  // it. With kRefuse, O_NOFOLLOW makes a link at the last name fail with ELOOP.
  int flags = O_RDONLY | O_NONBLOCK | (link == LastLink::kRefuse ? O_NOFOLLOW : 0);
  int fd = openRetrying(path, flags, 0);
  if (fd < 0) return osError("open", path, errno);
  // The guard closes the descriptor on every return below.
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
    // The limit is checked before each append. With a limit of 100, content of 90 bytes plus a
    // read of 16 fails. A file of exactly 100 bytes passes, because the next read returns 0.
    if (content.size() + static_cast<size_t>(got) > limit) {
      return Status::Errorf("{}: more than {} bytes", path, limit);
    }
    content.append(buf, static_cast<size_t>(got));
  }
}

Status MakeFolders(const std::string& path, uint32_t mode) {
  struct stat st;
  if (refused(path)) return osError("mkdir", path, EINVAL);
  // stat follows links, so an existing folder, or a link to one, counts as done and keeps its
  // mode. Anything else there fails with ENOTDIR.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Status::Ok();
    return osError("mkdir", path, ENOTDIR);
  }
  // Make the parent first, then this folder; a folder made meanwhile by someone else is fine.
  auto slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    // Repeated slashes before the last name are dropped from the parent; for example, "/a//b"
    // gives the parent "/a". A slash at index 0 means the parent is the root, which is not
    // created.
    size_t end = slash;
    while (end > 0 && path[end - 1] == '/') --end;
    if (end > 0) {
      Status parent = MakeFolders(path.substr(0, end), mode);
      if (!parent.ok()) return parent;
    }
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    int err = errno;
    // Another process may have made the folder after the stat above. It is then accepted and its
    // mode is left as found.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Status::Ok();
    return osError("mkdir", path, err);
  }
  // The new folder is reopened without following a link, and fixMode gives it exactly `mode`,
  // which mkdir had reduced by the umask.
  int fd = openRetrying(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
  if (fd < 0) return osError("mkdir", path, errno);
  Status fixed = fixMode(fd, path, mode, "mkdir");
  ::close(fd);
  return fixed;
}

Status MakePrivateFolder(const std::string& path) {
  if (refused(path)) return osError("mkdir", path, EINVAL);
  // EEXIST goes on to the checks below, which decide whether the existing entry is acceptable.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return osError("mkdir", path, errno);
  int fd = openRetrying(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
  // A link at the name fails the open with ELOOP and is reported as ENOTDIR, the same reason a
  // regular file gets.
  if (fd < 0) return osError("mkdir", path, errno == ELOOP ? ENOTDIR : errno);
  struct stat st;
  Status s;
  if (::fstat(fd, &st) != 0) {
    s = osError("mkdir", path, errno);
  } else if (st.st_uid != ::geteuid()) {
    // The owner is compared with the effective user on the open descriptor, so the folder checked
    // is the one whose mode is then set.
    s = Status::Errorf("mkdir {}: the folder belongs to another account", path);
  } else {
    s = fixMode(fd, path, 0700, "mkdir");
  }
  ::close(fd);
  return s;
}

Result<bool> MakeNewPrivateFolder(const std::string& path) {
  if (refused(path)) return osError("mkdir", path, EINVAL);
  // mkdir does not follow a link at the name, so anything there, even a dangling link, gives
  // EEXIST and false.
  if (::mkdir(path.c_str(), 0700) != 0) {
    if (errno == EEXIST) return false;
    return osError("mkdir", path, errno);
  }
  int fd = openRetrying(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
  // The mode is set again because the umask can narrow 0700; for example, umask 0277 leaves 0500.
  Status s = fd < 0 ? osError("mkdir", path, errno) : fixMode(fd, path, 0700, "mkdir");
  if (fd >= 0) ::close(fd);
  if (!s.ok()) return s;
  return true;
}

Result<std::string> CreateTempFolder(const std::string& parent, std::string_view prefix, uint32_t mode) {
  if (parent.empty() || refused(parent) ||
      prefix.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
    return osError("create temporary folder in", parent, EINVAL);
  std::string path = parent;
  if (path.back() != '/') path += '/';
  path += prefix;
  // mkdtemp replaces these six X's in place, and the string's length stays the same.
  path += "XXXXXX";
  // mkdtemp makes the folder with mode 0700 and never reuses anything already there.
  if (::mkdtemp(path.data()) == nullptr) return osError("create temporary folder in", parent, errno);
  // The new folder is reopened to set `mode` exactly.
  int fd = openRetrying(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
  Status s = fd < 0 ? osError("create temporary folder in", parent, errno)
                    : fixMode(fd, path, mode, "create temporary folder in");
  if (fd >= 0) ::close(fd);
  // If the mode cannot be set, the folder is removed, so no folder is left with the wrong mode.
  if (!s.ok()) {
    ::rmdir(path.c_str());
    return s;
  }
  return path;
}

Status RenameNoReplace(const std::string& from, const std::string& to) {
  // `what` holds "<from> <to>", so osError produces "rename <from> <to>: <reason>".
  const std::string what = fmt::format("{} {}", from, to);
  if (from.empty() || to.empty() || refused(from) || refused(to)) return osError("rename", what, EINVAL);
  // RENAME_NOREPLACE fails with EEXIST when anything is at `to`.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Status::Ok();
  // Only EINVAL and ENOSYS lead to the link-and-unlink path. Any other error, EEXIST included, is
  // reported as it is.
  if (errno != EINVAL && errno != ENOSYS) return osError("rename", what, errno);
  // A file system without the flag: a hard link is made only where nothing is, then the old name
  // goes.
  if (::link(from.c_str(), to.c_str()) != 0) return osError("rename", what, errno);
  // If unlink fails, the link is kept, so both names then remain and the error is returned.
  if (::unlink(from.c_str()) != 0) return osError("rename", what, errno);
  return Status::Ok();
}

Status SyncFolder(const std::string& path) {
  // Links are followed, and the folder is opened read-only, which is enough to fsync it.
  int fd = openRetrying(path, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return osError("fsync", path, errno);
  Status s;
  // fsync is retried on EINTR. Any other error is recorded, and the descriptor is still closed.
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    s = osError("fsync", path, errno);
    break;
  }
  ::close(fd);
  return s;
}

Status SetFileTimes(const std::string& path, std::chrono::system_clock::time_point access,
                    std::chrono::system_clock::time_point modification) {
  if (refused(path)) return osError("utimes", path, EINVAL);
  // Access and modification times are set separately, each converted by the time_point overload of
  // toTimespec.
  struct timespec times[2] = {toTimespec(access), toTimespec(modification)};
  // Flag 0 makes utimensat follow a link at the last name.
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return osError("utimes", path, errno);
  return Status::Ok();
}

Status SetFileTimes(const std::string& path, const FileTime& time) {
  if (refused(path)) return osError("utimes", path, EINVAL);
  // Both times get the same FileTime unchanged, so the value the file system keeps is restored
  // exactly.
  struct timespec times[2] = {toTimespec(time), toTimespec(time)};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return osError("utimes", path, errno);
  return Status::Ok();
}

}  // namespace gleaner::platform
