// The byte streams of the sealing code: a source hands out bytes in order until its end, a sink
// takes them in order. FileSource reads an open file; tests put fakes in their place (a sink that
// fails a write as a full disk does). One object belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/status.h"
#include "platform/files.h"

namespace gleaner::seal {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `size` bytes into `buf`; 0 at the end. Errors are the source's own
  // ("read <path>: <reason>").
  virtual Result<size_t> Read(char* buf, size_t size) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes all of `data`, or fails with the sink's own error ("write <path>: <reason>").
  virtual Status Write(std::string_view data) = 0;
};

// Reads an open file from its current position; the file must outlive the source.
class FileSource : public ByteSource {
 public:
  explicit FileSource(platform::File& file) : file_(file) {}
  Result<size_t> Read(char* buf, size_t size) override { return file_.Read(buf, size); }

 private:
  platform::File& file_;
};

}  // namespace gleaner::seal
