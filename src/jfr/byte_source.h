// ByteSource: where the recording reader takes its bytes from, by offset: a recording in memory (a
// test's, the fuzzer's) or a file read piece by piece, so that a recording larger than memory is
// read in a window of bounded size. Not synchronised.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"
#include "platform/files.h"

namespace gleaner::jfr {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The bytes the source holds.
  virtual uint64_t Size() const = 0;
  // The bytes [offset, offset + length), which must lie within Size(). The view may point into
  // `scratch` (resized as needed) and stays valid until `scratch` is used again. Errors: the read's
  // own, or "<name>: ended at <n> bytes, before <offset + length>" when the file shrank.
  virtual Result<std::string_view> Read(uint64_t offset, size_t length, std::string& scratch) = 0;
};

// The bytes of `bytes`, which must outlive the source; reads copy nothing.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  uint64_t Size() const override { return bytes_.size(); }
  Result<std::string_view> Read(uint64_t offset, size_t length, std::string& scratch) override;

 private:
  std::string_view bytes_;
};

// A regular file, opened without following a link (a FIFO, device or link is refused), whose size
// is taken when it is opened: bytes the writer appends later are not read.
class FileSource : public ByteSource {
 public:
  // Errors: those of platform::File::OpenRegularForRead and Stat.
  static Result<std::unique_ptr<FileSource>> Open(const std::string& path);
  uint64_t Size() const override { return size_; }
  Result<std::string_view> Read(uint64_t offset, size_t length, std::string& scratch) override;

 private:
  FileSource(platform::File file, uint64_t size) : file_(std::move(file)), size_(size) {}
  platform::File file_;
  uint64_t size_;
};

}  // namespace gleaner::jfr
