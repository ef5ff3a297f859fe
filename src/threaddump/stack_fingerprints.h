// The stack fingerprints of one dump's threads: the SHA-256 of a thread's frame lines (joined with
// nothing between them) as 64 lowercase hexadecimal digits, and their number. Threads of a pool
// often stand on the same frames, so each distinct stack is digested once: a thread whose frame
// lines equal, byte for byte, those of an earlier thread that holds its fingerprint takes that
// fingerprint. One object serves one dump on one thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/sha256.h"
#include "threaddump/java_thread_dump.h"

namespace gleaner::threaddump {

// Whether a stack line is a frame line: a tab and "at ". Tested byte by byte, as it is asked of
// almost every line of a dump.
inline bool IsFrameLine(std::string_view line) {
  return line.size() >= 4 && line[0] == '\t' && line[1] == 'a' && line[2] == 't' && line[3] == ' ';
}

class StackFingerprints {
 public:
  // Sets t.StackHash and t.StackDepth from `frames`, the frame lines of t.Stack in order, and
  // remembers `t` for the threads that follow; `t` must stay where it is while this object is used
  // (a thread stored there later is compared as it then is).
  void Fill(JavaThread& t, const std::vector<std::string_view>& frames);

 private:
  Sha256 digest_;
  // Threads holding a fingerprint, by a key drawn from their frames' count, length and first and
  // last lines; equal keys are told apart by comparing the frames.
  std::unordered_multimap<uint64_t, const JavaThread*> by_key_;
};

}  // namespace gleaner::threaddump
