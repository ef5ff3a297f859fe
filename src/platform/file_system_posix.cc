/*
 * Implements FileSystem over POSIX calls. Each override either makes one system call and maps
 * errno to a Status (kind kNotFound for ENOENT or ENOTDIR), or forwards to File::CreateTemp. Empty
 * paths and paths holding a NUL byte are refused before any call. posixFileSystem has no members,
 * so one object can serve any number of callers.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/file_system.h"

namespace gleaner::platform {
namespace {

Status osError(std::string_view what, int err) {
  return Status::Make(err == ENOENT || err == ENOTDIR ? Status::Kind::kNotFound : Status::Kind::kError,
                      fmt::format("{}: {}", what, std::strerror(err)));
}

// A path with a NUL byte would be cut short by the system calls and name another file.
bool refused(const std::string& path) { return path.empty() || path.find('\0') != std::string::npos; }

class posixFileSystem : public FileSystem {
 public:
  Result<std::string> ExecutablePath() override {
    // The buffer starts at 4096 bytes and is cut down to the link's length, because readlink
    // returns a length and appends no NUL.
    std::string target(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", target.data(), target.size());
    if (n < 0) return osError("readlink /proc/self/exe", errno);
    // A result that fills the whole buffer may have been cut short, so it is reported as
    // ENAMETOOLONG rather than returned.
    if (static_cast<size_t>(n) >= target.size()) return osError("readlink /proc/self/exe", ENAMETOOLONG);
    target.resize(static_cast<size_t>(n));
    return target;
  }

  Result<bool> IsRunningProgram(const std::string& path) override {
    // /proc/self/exe is checked first, so a failure there is reported even when `path` is refused.
    struct stat running {};
    // stat follows the link to the file the process runs, also when its name is gone.
    if (::stat("/proc/self/exe", &running) != 0) return osError("stat /proc/self/exe", errno);
    // An empty path or one holding a NUL names no file, so the answer is false rather than an
    // error.
    if (refused(path)) return false;
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return false;
      return osError("lstat " + path, errno);
    }
    // The two are the same file only when device and inode both match, so a copy fails the test. A
    // link also fails, because lstat describes the link and S_ISREG is then false, even when the
    // link leads to the program.
    return S_ISREG(named.st_mode) && named.st_dev == running.st_dev && named.st_ino == running.st_ino;
  }

  std::string TempFolder() override {
    const char* dir = std::getenv("TMPDIR");
    // An empty or relative $TMPDIR falls back to /tmp, because dir[0] is then not '/'.
    if (dir != nullptr && dir[0] == '/') return dir;
    return "/tmp";
  }

  Result<File> CreateTemp(const std::string& folder, std::string_view prefix, uint32_t mode) override {
    return File::CreateTemp(folder, prefix, mode);
  }

  Status Rename(const std::string& from, const std::string& to) override {
    const std::string what = fmt::format("rename {} {}", from, to);
    // A refused name is reported as EINVAL with the same "rename <from> <to>" text as a failed
    // rename.
    if (refused(from) || refused(to)) return osError(what, EINVAL);
    if (::rename(from.c_str(), to.c_str()) != 0) return osError(what, errno);
    return Status::Ok();
  }

  Status Remove(const std::string& path) override {
    if (refused(path)) return osError("remove " + path, EINVAL);
    if (::unlink(path.c_str()) != 0) return osError("remove " + path, errno);
    return Status::Ok();
  }
};

}  // namespace

std::unique_ptr<FileSystem> NewPosixFileSystem() { return std::make_unique<posixFileSystem>(); }

}  // namespace gleaner::platform
