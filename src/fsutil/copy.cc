#include "fsutil/copy.h"

#include <memory>

#include "base/logger.h"
#include "fsutil/paths.h"
#include "platform/files.h"

namespace gleaner::fsutil {

namespace {

// Copies the bytes of the regular file `src` into the new file `dst`; `info` receives what the
// file system said about `src`.
Status copyData(const std::string& src, const std::string& dst, size_t buffer_size,
                platform::FileStat* info) {
  auto stat = platform::Stat(src);
  if (!stat.ok()) return stat.status();
  *info = *stat;
  if (!info->IsRegular()) return Status::Errorf("{} is not a regular file", src);
  auto in = platform::File::OpenForRead(CleanPath(src));
  if (!in.ok()) return in.status();
  if (platform::Lstat(dst).ok()) return Status::Errorf("file {} already exists", dst);
  auto out = platform::File::CreateExclusive(dst, 0666);
  if (!out.ok()) return out.status();

  if (buffer_size == 0) buffer_size = kCopyBufferSize;
  auto buf = std::make_unique<char[]>(buffer_size);
  for (;;) {
    auto n = in->Read(buf.get(), buffer_size);
    if (!n.ok()) return n.status();
    if (*n == 0) break;
    Status w = out->WriteAll(buf.get(), *n);
    if (!w.ok()) return w;
  }
  // A full disk can surface only when the data is flushed on close.
  return out->Close();
}

}  // namespace

Status copyFileBuffered(const std::string& src, const std::string& dst, size_t buffer_size) {
  platform::FileStat info;
  Status copied = copyData(src, dst, buffer_size, &info);
  if (!copied.ok()) return copied;
  (void)platform::SetFileTimes(dst, info.mod_time, info.mod_time);
  return Status::Ok();
}

Status copyFileContents(const std::string& src, const std::string& dst, size_t buffer_size) {
  platform::FileStat info;
  return copyData(src, dst, buffer_size, &info);
}

Status copyFolder(const std::string& src, const std::string& dst) {
  auto info = platform::Stat(src);
  if (!info.ok()) return info.status();
  // The owner keeps write access so that a read-only folder can still be filled.
  Status made = platform::MakeFolders(dst, info->mode | 0700);
  if (!made.ok()) return made;

  platform::DirListing listing = platform::ReadDir(src);
  if (listing.entries.empty() && !listing.status.ok()) return listing.status;
  for (const auto& entry : listing.entries) {
    std::string child_src = JoinPath({src, entry.name});
    std::string child_dst = JoinPath({dst, entry.name});
    if (entry.type == platform::FileType::kDirectory) {
      Status s = copyFolder(child_src, child_dst);
      if (!s.ok()) log::Error("can't copy folder {} to {}, {}", child_src, child_dst, s.message());
    } else {
      Status s = copyFileBuffered(child_src, child_dst, kCopyBufferSize);
      if (!s.ok()) log::Error("can't copy file {} to {}, {}", child_src, child_dst, s.message());
    }
  }
  (void)platform::SetFileTimes(dst, info->mod_time, info->mod_time);
  return listing.status;
}

}  // namespace gleaner::fsutil
