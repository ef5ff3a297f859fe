#include "fsutil/copy.h"

#include <memory>

#include "base/logger.h"
#include "base/text_cleaner.h"
#include "fsutil/paths.h"

namespace gleaner::fsutil {

namespace {

// Copies the bytes of the open regular file `in` into the new file `dst`, which gets a private
// mode and, with `keep_time`, the source's modification time. `*write_failed` tells a copy that
// could not be written (a full disk) from one whose source could not be read.
Status copyOpenFile(platform::File& in, const std::string& dst, size_t buffer_size, bool keep_time,
                    bool* write_failed) {
  *write_failed = false;
  auto info = in.Stat();
  if (!info.ok()) return info.status();
  if (platform::Lstat(dst).ok()) return Status::Errorf("file {} already exists", dst);
  auto out = platform::File::CreateExclusive(dst, PrivateCopyMode(info->mode));
  if (!out.ok()) return out.status();

  if (buffer_size == 0) buffer_size = kCopyBufferSize;
  auto buf = std::make_unique<char[]>(buffer_size);
  for (;;) {
    auto n = in.Read(buf.get(), buffer_size);
    if (!n.ok()) return n.status();
    if (*n == 0) break;
    Status w = out->WriteAll(buf.get(), *n);
    *write_failed = !w.ok();
    if (!w.ok()) return w;
  }
  // A copy whose time cannot be carried over is still a whole copy.
  if (keep_time) (void)out->SetTimes(info->mod_file_time);
  // A full disk can surface only when the data is flushed on close.
  Status closed = out->Close();
  *write_failed = !closed.ok();
  return closed;
}

Status copyPath(const std::string& src, const std::string& dst, size_t buffer_size, bool keep_time) {
  // The file is opened from its folder, which tells a link (and its target) from other files.
  size_t slash = src.rfind('/');
  auto dir = platform::Dir::Open(slash == std::string::npos ? "." : slash == 0 ? "/" : src.substr(0, slash));
  if (!dir.ok()) return dir.status();
  auto in = dir->OpenFile(slash == std::string::npos ? src : src.substr(slash + 1));
  if (!in.ok()) return in.status();
  bool write_failed;
  return copyOpenFile(*in, dst, buffer_size, keep_time, &write_failed);
}

// CopyTree, remembering in `*write_error` the first file that could not be written.
Status copyTree(const platform::Dir& src, const std::string& dst, Status* write_error) {
  auto info = src.Stat();
  if (!info.ok()) return info.status();
  Status made = platform::MakeFolders(dst, kPrivateFolderMode);
  if (!made.ok()) return made;

  platform::DirListing listing = src.Read();
  if (listing.entries.empty() && !listing.status.ok()) return listing.status;
  for (const auto& entry : listing.entries) {
    std::string child_src = JoinPath({src.path(), entry.name});
    std::string child_dst = JoinPath({dst, entry.name});
    if (entry.type == platform::FileType::kSymlink) {
      LogSkippedLink(src, entry.name);
    } else if (entry.type == platform::FileType::kDirectory) {
      auto child = src.OpenDir(entry.name);
      Status s = child.ok() ? copyTree(*child, child_dst, write_error) : child.status();
      if (!s.ok()) log::Error("can't copy folder {} to {}, {}", child_src, child_dst, s.message());
    } else {
      bool write_failed = false;
      Status s = CopyFileAt(src, entry.name, child_dst, true, &write_failed);
      if (!s.ok()) log::Error("can't copy file {} to {}, {}", child_src, child_dst, s.message());
      if (write_failed && write_error->ok()) *write_error = s;
    }
  }
  // A folder whose time cannot be carried over still holds whole copies.
  (void)platform::SetFileTimes(dst, info->mod_file_time);
  return listing.status;
}

}  // namespace

uint32_t PrivateCopyMode(uint32_t source_mode) { return 0400 | (source_mode & 0200); }

Status copyFileBuffered(const std::string& src, const std::string& dst, size_t buffer_size) {
  return copyPath(src, dst, buffer_size, true);
}

Status copyFileContents(const std::string& src, const std::string& dst, size_t buffer_size) {
  return copyPath(src, dst, buffer_size, false);
}

Status CopyFileAt(const platform::Dir& dir, std::string_view relative, const std::string& dst, bool keep_time,
                  bool* write_failed) {
  bool failed_writing = false;
  auto in = dir.OpenFile(relative);
  Status s = in.ok() ? copyOpenFile(*in, dst, kCopyBufferSize, keep_time, &failed_writing) : in.status();
  if (write_failed != nullptr) *write_failed = failed_writing;
  return s;
}

void LogSkippedLink(const platform::Dir& dir, std::string_view relative) {
  std::string path = JoinPath({dir.path(), relative});
  // The link's own folder is reached as every other entry is, without following links.
  size_t slash = relative.rfind('/');
  Result<std::string> target = Status::Error("");
  if (slash == std::string_view::npos) {
    target = dir.ReadLink(relative);
  } else if (auto parent = dir.OpenDir(relative.substr(0, slash)); parent.ok()) {
    target = parent->ReadLink(relative.substr(slash + 1));
  } else {
    target = parent.status();
  }
  log::Warning("{} is a link to {}, not copied", text::Clean(path, text::Policy::kTerminal),
               target.ok() ? text::Clean(*target, text::Policy::kTerminal) : target.status().message());
}

Status CopyTree(const platform::Dir& src, const std::string& dst) {
  Status write_error;
  Status s = copyTree(src, dst, &write_error);
  return s.ok() ? write_error : s;
}

Status copyFolder(const std::string& src, const std::string& dst) {
  auto dir = platform::Dir::Open(src);
  if (!dir.ok()) return dir.status();
  return CopyTree(*dir, dst);
}

}  // namespace gleaner::fsutil
