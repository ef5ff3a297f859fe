#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/lent_folder.h"

namespace gleaner::platform {
namespace {

// Folders inside a lent folder are the borrower's making; deeper than this they are left.
constexpr int kRemoveDepth = 16;
constexpr size_t kCopyBlock = size_t{1} << 20;

Status sysError(std::string_view op, const std::string& path, int err) {
  return Status::Errorf("{} {}: {}", op, path, std::strerror(err));
}

// Removes everything below the open folder `dir_fd` without following a link: a link is removed
// as a link, a folder is opened relative to its parent. Failures are passed over (the caller
// removes what it can).
void removeBelow(int dir_fd, int depth) {
  int list_fd = ::dup(dir_fd);
  if (list_fd < 0) return;
  DIR* d = ::fdopendir(list_fd);
  if (d == nullptr) {
    ::close(list_fd);
    return;
  }
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  for (const std::string& n : names) {
    if (::unlinkat(dir_fd, n.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM)) continue;
    if (depth >= kRemoveDepth) continue;
    int sub = ::openat(dir_fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    removeBelow(sub, depth + 1);
    ::close(sub);
    ::unlinkat(dir_fd, n.c_str(), AT_REMOVEDIR);
  }
}

// Copies `size` bytes of `in` into the new file `dest` (0600); more than `size` bytes in `in`
// (it still grows) is a failure. The partial copy is removed on failure.
Status copyBounded(int in, const std::string& source, const std::string& dest, uint64_t size) {
  int out = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return sysError("open", dest, errno);
  Status result;
  std::vector<char> buf(kCopyBlock);
  uint64_t copied = 0;
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = sysError("read", source, errno);
      break;
    }
    if (n == 0) break;
    if (copied + static_cast<uint64_t>(n) > size) {
      result = Status::Errorf("{}: the file grew past the {} bytes expected", source, size);
      break;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        result = sysError("write", dest, errno);
        break;
      }
      done += w;
    }
    if (!result.ok()) break;
    copied += static_cast<uint64_t>(n);
  }
  if (::close(out) != 0 && result.ok()) result = sysError("close", dest, errno);
  if (!result.ok()) ::unlink(dest.c_str());
  return result;
}

}  // namespace

Result<LentFolder> LentFolder::Create(const std::string& parent, std::string_view prefix,
                                      const Identity& borrower) {
  auto path = CreateTempFolder(parent, prefix, 0700);
  if (!path.ok()) return path.status();
  Descriptor fd(::open(path->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    Status s = sysError("open", *path, errno);
    ::rmdir(path->c_str());
    return s;
  }
  if (::fchown(fd.get(), borrower.uid, borrower.gid) != 0) {
    Status s = Status::Errorf("lend {} to uid {}: {}", *path, borrower.uid, std::strerror(errno));
    ::rmdir(path->c_str());
    return s;
  }
  return LentFolder(std::move(fd), std::move(*path));
}

LentFolder::~LentFolder() {
  if (fd_.get() < 0) return;  // moved from
  (void)takeBack();
  removeBelow(fd_.get(), 0);
  // The borrower may have renamed the folder away (it owned the entry): then this removes
  // nothing of ours, and only an empty folder at most.
  ::rmdir(path_.c_str());
}

std::string LentFolder::name() const {
  size_t slash = path_.rfind('/');
  return slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

Status LentFolder::takeBack() {
  if (::fchown(fd_.get(), ::geteuid(), ::getegid()) != 0) return sysError("chown", path_, errno);
  if (::fchmod(fd_.get(), 0700) != 0) return sysError("chmod", path_, errno);
  return Status::Ok();
}

Status LentFolder::TakeFile(std::string_view name, const std::string& dest, uint64_t limit) {
  if (Status s = takeBack(); !s.ok()) return s;
  const std::string source = path_ + "/" + std::string(name);
  Descriptor in(::openat(fd_.get(), std::string(name).c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (in.get() < 0) {
    if (errno == ELOOP) return Status::Errorf("{}: not a regular file", source);
    return Status::Make(errno == ENOENT ? Status::Kind::kNotFound : Status::Kind::kError,
                        fmt::format("open {}: {}", source, std::strerror(errno)));
  }
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return sysError("fstat", source, errno);
  if (!S_ISREG(st.st_mode)) return Status::Errorf("{}: not a regular file", source);
  // Another name would let the borrower reach the file after it became ours.
  if (st.st_nlink != 1) return Status::Errorf("{}: the file has other names", source);
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size > limit) return Status::Errorf("{}: {} bytes, more than the {} expected", source, size, limit);
  if (::fchown(in.get(), ::geteuid(), ::getegid()) != 0) return sysError("chown", source, errno);
  if (::fchmod(in.get(), 0600) != 0) return sysError("chmod", source, errno);
  if (::renameat2(fd_.get(), std::string(name).c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0) {
    return Status::Ok();
  }
  if (errno != EXDEV) return Status::Errorf("rename {} {}: {}", source, dest, std::strerror(errno));
  Status copied = copyBounded(in.get(), source, dest, size);
  if (copied.ok()) ::unlinkat(fd_.get(), std::string(name).c_str(), 0);  // its space back at once
  return copied;
}

Status LentFolder::PutFile(std::string_view name, std::string_view content) {
  const std::string path = path_ + "/" + std::string(name);
  Descriptor out(::openat(fd_.get(), std::string(name).c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out.get() < 0) return sysError("open", path, errno);
  if (::fchmod(out.get(), 0644) != 0) return sysError("chmod", path, errno);
  for (size_t done = 0; done < content.size();) {
    ssize_t w = ::write(out.get(), content.data() + done, content.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return sysError("write", path, errno);
    done += static_cast<size_t>(w);
  }
  return Status::Ok();
}

}  // namespace gleaner::platform
