// Lines out of a stream of blocks: a line may span blocks; each is handed on without its line
// feed (and carriage return), at most `max_line` bytes of it. One splitter belongs to one thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace gleaner::inspect {

class LineSplitter {
 public:
  using LineSink = std::function<void(std::string_view line)>;
  LineSplitter(size_t max_line, LineSink sink) : max_line_(max_line), sink_(std::move(sink)) {}

  // Hands on every line that `block` completes.
  void Feed(std::string_view block);
  // Hands on the last line when the stream did not end with a line feed.
  void Finish();

 private:
  void emit(std::string_view line);
  size_t max_line_;
  LineSink sink_;
  std::string partial_;
  bool in_partial_ = false;
};

}  // namespace gleaner::inspect
