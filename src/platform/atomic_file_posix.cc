#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/atomic_file.h"

namespace gleaner::platform {
namespace {

Status osError(std::string_view what, int err) {
  return Status::Make(err == ENOENT || err == ENOTDIR ? Status::Kind::kNotFound : Status::Kind::kError,
                      fmt::format("{}: {}", what, std::strerror(err)));
}

// The temporary name lies in the target's folder so that the rename never crosses file systems;
// the target's name is shortened so that the temporary name stays within the name length limit.
std::string tempTemplate(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() > 200) name.resize(200);
  return folder + "." + name + ".tmpXXXXXX";
}

// Only a regular file or a link may be replaced: a device, a FIFO or a socket at the target's
// name (a report written into /dev by mistake, or planted in a folder handed around) stays.
Status checkReplaceable(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Status::Ok();  // nothing there (or unreachable: rename says)
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return Status::Ok();
  return Status::Errorf("replace {}: not a regular file or a link", path);
}

}  // namespace

Result<AtomicFile> AtomicFile::Create(const std::string& path, uint32_t mode) {
  const std::string context = "create temporary file for " + path;
  if (path.empty() || path.back() == '/' || path.find('\0') != std::string::npos)
    return osError(context, EINVAL);
  if (Status replaceable = checkReplaceable(path); !replaceable.ok()) return replaceable;
  std::string pattern = tempTemplate(path);
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  int fd = ::mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) return osError(context, errno);
  std::string temp(buf.data());
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return osError(context, err);
  }
  return AtomicFile(fd, path, std::move(temp));
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), temp_path_(std::move(other.temp_path_)) {
  other.fd_ = -1;
  other.temp_path_.clear();
}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    discard();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    temp_path_ = std::move(other.temp_path_);
    other.fd_ = -1;
    other.temp_path_.clear();
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
  temp_path_.clear();
}

Status AtomicFile::Write(std::string_view data) {
  if (fd_ < 0) return osError("write " + temp_path_, EBADF);
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("write " + temp_path_, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Status::Ok();
}

Status AtomicFile::Commit() {
  if (fd_ < 0) return osError("close " + temp_path_, EBADF);
  int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0 && errno != EINTR) {
    Status err = osError("close " + temp_path_, errno);
    discard();
    return err;
  }
  if (Status replaceable = checkReplaceable(path_); !replaceable.ok()) {
    discard();
    return replaceable;
  }
  if (::rename(temp_path_.c_str(), path_.c_str()) != 0) {
    Status err = osError(fmt::format("rename {} to {}", temp_path_, path_), errno);
    discard();
    return err;
  }
  temp_path_.clear();
  return Status::Ok();
}

Status WriteFileAtomically(const std::string& path, std::string_view data, uint32_t mode) {
  auto file = AtomicFile::Create(path, mode);
  if (!file.ok()) return file.status();
  Status written = file->Write(data);
  if (!written.ok()) return written;
  return file->Commit();
}

}  // namespace gleaner::platform
