/*
 * Serves byte ranges to the recording reader. MemorySource returns views into bytes it does not
 * own. FileSource reads into the caller's scratch buffer, from a file whose size was fixed when it
 * was opened.
 */
#include "jfr/byte_source.h"

namespace gleaner::jfr {

Result<std::string_view> MemorySource::Read(uint64_t offset, size_t length, std::string& /*scratch*/) {
  // The check is written as a subtraction so that offset + length cannot overflow. For example, a
  // size of 100 with offset 90 and length 20 fails, since 20 > 10.
  if (offset > bytes_.size() || length > bytes_.size() - offset)
    return Status::Errorf("memory: {} bytes at {} lie beyond its {} bytes", length, offset, bytes_.size());
  return bytes_.substr(offset, length);
}

Result<std::unique_ptr<FileSource>> FileSource::Open(const std::string& path) {
  Result<platform::File> file = platform::File::OpenRegularForRead(path);
  if (!file.ok()) return file.status();
  Result<platform::FileStat> stat = file->Stat();
  if (!stat.ok()) return stat.status();
  // A negative size from stat is taken as 0.
  uint64_t size = stat->size > 0 ? static_cast<uint64_t>(stat->size) : 0;
  return std::unique_ptr<FileSource>(new FileSource(std::move(*file), size));
}

Result<std::string_view> FileSource::Read(uint64_t offset, size_t length, std::string& scratch) {
  if (offset > size_ || length > size_ - offset)
    return Status::Errorf("{}: {} bytes at {} lie beyond its {} bytes", file_.path(), length, offset, size_);
  // scratch only ever grows, so repeated reads reuse its memory.
  if (scratch.size() < length) scratch.resize(length);
  size_t done = 0;
  while (done < length) {
    Result<size_t> n = file_.ReadAt(scratch.data() + done, length - done, offset + done);
    if (!n.ok()) return n.status();
    // A read that returns 0 before length bytes arrive means the file shrank after Open.
    if (*n == 0)
      return Status::Errorf("{}: ended at {} bytes, before {}", file_.path(), offset + done, offset + length);
    done += *n;
  }
  return std::string_view(scratch.data(), length);
}

}  // namespace gleaner::jfr
