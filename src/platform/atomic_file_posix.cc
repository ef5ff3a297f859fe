#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/logger.h"
#include "platform/atomic_file.h"

namespace gleaner::platform {
namespace {

std::string folderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What stands at `path` (a link itself, not its target); nullopt when nothing does or it cannot
// be seen (the rename then says why).
std::optional<mode_t> standing(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_mode;
}

// Only a regular file or a link may be replaced: a device, a FIFO, a socket or a folder at the
// target's name (a report written into /dev by mistake, or planted in a folder handed around)
// stays.
Status checkReplaceable(const std::string& path) {
  std::optional<mode_t> mode = standing(path);
  if (!mode || S_ISREG(*mode) || S_ISLNK(*mode)) return Status::Ok();
  return Status::Errorf("replace {}: not a regular file or a link", path);
}

std::unique_ptr<FileSystem>& machineFiles() {
  static std::unique_ptr<FileSystem> files = NewPosixFileSystem();
  return files;
}

}  // namespace

Result<AtomicFile> AtomicFile::Create(const std::string& path, const AtomicFileOptions& options) {
  if (path.empty() || path.back() == '/' || path.find('\0') != std::string::npos)
    return Status::Errorf("create temporary file for {}: {}", path, std::strerror(EINVAL));
  if (Status replaceable = checkReplaceable(path); !replaceable.ok()) return replaceable;
  if (options.exclusive && standing(path))
    return Status::Errorf("create {}: {}", path, std::strerror(EEXIST));
  FileSystem& files = options.files != nullptr ? *options.files : *machineFiles();
  // The temporary name lies in the target's folder so that the rename never crosses file systems;
  // the target's name is shortened so that the temporary name stays within the name length limit.
  std::string name = nameOf(path);
  if (name.size() > 200) name.resize(200);
  Result<File> temp = files.CreateTemp(folderOf(path), "." + name + ".tmp-", 0600);
  if (!temp.ok()) return temp.status().Wrap(path);
  return AtomicFile(std::move(*temp), path, options);
}

Result<AtomicFile> AtomicFile::Create(const std::string& path, uint32_t mode) {
  return Create(path, AtomicFileOptions{.mode = mode});
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : file_(std::move(other.file_)),
      path_(std::move(other.path_)),
      temp_path_(std::move(other.temp_path_)),
      options_(other.options_),
      finished_(other.finished_) {
  other.temp_path_.clear();
}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    discard();
    file_ = std::move(other.file_);
    path_ = std::move(other.path_);
    temp_path_ = std::move(other.temp_path_);
    options_ = other.options_;
    finished_ = other.finished_;
    other.temp_path_.clear();
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

FileSystem& AtomicFile::files() { return options_.files != nullptr ? *options_.files : *machineFiles(); }

void AtomicFile::discard() {
  (void)file_.Close();  // the file is removed next; nothing of it is kept
  if (temp_path_.empty()) return;
  if (Status removed = files().Remove(temp_path_); !removed.ok()) log::Debug("{}", removed.message());
  temp_path_.clear();
}

Status AtomicFile::Write(std::string_view data) {
  if (finished_ || temp_path_.empty())
    return Status::Errorf("write {}: {}", temp_path_, std::strerror(EBADF));
  return file_.WriteAll(data.data(), data.size());
}

Status AtomicFile::finish() {
  if (finished_) return Status::Ok();
  if (temp_path_.empty()) return Status::Errorf("close {}: {}", path_, std::strerror(EBADF));
  Status done = file_.SetMode(options_.mode);
  if (done.ok() && options_.sync) done = file_.Sync();
  // A full disk can surface only when the data is written back on close.
  if (done.ok()) done = file_.Close();
  if (!done.ok()) {
    discard();
    return done;
  }
  finished_ = true;
  return Status::Ok();
}

Status AtomicFile::Commit() { return CommitAs(path_); }

Status AtomicFile::CommitAs(const std::string& path) {
  if (folderOf(path) != folderOf(path_)) return Status::Errorf("{} is not in the folder of {}", path, path_);
  if (Status finished = finish(); !finished.ok()) return finished;
  if (Status replaceable = checkReplaceable(path); !replaceable.ok()) return replaceable;
  Status renamed =
      options_.exclusive ? files().RenameNoReplace(temp_path_, path) : files().Rename(temp_path_, path);
  if (!renamed.ok()) return renamed;
  temp_path_.clear();
  if (options_.sync) return SyncFolder(folderOf(path));
  return Status::Ok();
}

Status WriteFileAtomically(const std::string& path, std::string_view data, const AtomicFileOptions& options) {
  auto file = AtomicFile::Create(path, options);
  if (!file.ok()) return file.status();
  Status written = file->Write(data);
  if (!written.ok()) return written;
  return file->Commit();
}

Status WriteFileAtomically(const std::string& path, std::string_view data, uint32_t mode) {
  return WriteFileAtomically(path, data, AtomicFileOptions{.mode = mode});
}

}  // namespace gleaner::platform
