// The stack fingerprints of one dump's threads: the SHA-256 of a thread's frame lines (joined with
// nothing between them) as 64 lowercase hexadecimal digits, and their number. Threads of a pool
// often stand on the same frames, so each distinct stack is digested once: a thread whose frame
// lines equal, byte for byte, those of an earlier thread takes that thread's fingerprint. One
// object serves one dump on one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/sha256.h"
#include "threaddump/java_thread_dump.h"

namespace gleaner::threaddump {

// Whether a stack line is a frame line: a tab and "at ". Tested byte by byte, as it is asked of
// almost every line of a dump.
inline bool IsFrameLine(std::string_view line) {
  return line.size() >= 4 && line[0] == '\t' && line[1] == 'a' && line[2] == 't' && line[3] == ' ';
}

// The frame lines of `stack` joined with nothing between them, and their number in `depth`: a view
// into `stack` where no other line comes between two frame lines (the usual case), else into
// `scratch`, where they are copied side by side. Valid until either changes.
std::string_view FrameText(const StackLines& stack, std::string& scratch, int64_t& depth);

class StackFingerprints {
 public:
  // Sets t.StackHash and t.StackDepth from the frame lines of t.Stack.
  void Fill(JavaThread& t);

 private:
  // A stack digested before: where its frames lie in seen_, and its fingerprint.
  struct Known {
    size_t at = 0;
    size_t size = 0;
    std::string hash;
  };
  Sha256 digest_;
  std::string scratch_;
  std::string seen_;  // the frames of the stacks digested, one after another
  // By a key drawn from the frames' length and a few windows of their bytes; equal keys are told
  // apart by comparing the frames.
  std::unordered_multimap<uint64_t, Known> by_key_;
};

}  // namespace gleaner::threaddump
