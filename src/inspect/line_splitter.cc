/*
 * Splits a block stream into lines for the sink: a line wholly inside one block goes straight from
 * it, a line crossing blocks gathers in partial_ until its feed arrives or Finish flushes it.
 */
#include "inspect/line_splitter.h"

#include <algorithm>
#include <cstring>

namespace gleaner::inspect {

void LineSplitter::Feed(std::string_view block) {
  while (!block.empty()) {
    const char* nl = static_cast<const char*>(std::memchr(block.data(), '\n', block.size()));
    size_t len = nl ? static_cast<size_t>(nl - block.data()) : block.size();
    if (!in_partial_ && nl) {
      emit(block.substr(0, std::min(len, max_line_)));
    } else {
      // Bytes past max_line_ are dropped: a 100-byte line with max_line_ 64 keeps its first 64.
      size_t room = max_line_ > partial_.size() ? max_line_ - partial_.size() : 0;
      partial_.append(block.substr(0, std::min(len, room)));
      in_partial_ = true;
      if (nl) {
        emit(partial_);
        partial_.clear();
        in_partial_ = false;
      }
    }
    if (!nl) break;
    block.remove_prefix(len + 1);
  }
}

void LineSplitter::Finish() {
  if (in_partial_) emit(partial_);
  partial_.clear();
  in_partial_ = false;
}

void LineSplitter::emit(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  sink_(line);
}

}  // namespace gleaner::inspect
