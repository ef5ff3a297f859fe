// The stack fingerprints of one dump: the SHA-256 of a thread's frame lines (joined with nothing
// between them) as 64 lowercase hexadecimal digits. Threads of a pool often stand on the same
// frames, so each distinct stack is digested once and its fingerprint handed to every later thread
// whose frame lines equal it byte for byte. One object serves one dump on one thread; the frame
// lines are views into the dump's text, which must outlive the object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/sha256.h"

namespace gleaner::threaddump {

class StackFingerprints {
 public:
  // The fingerprint of the frame lines `frames`, in order (the SHA-256 of empty input when there
  // are none).
  std::string Of(const std::vector<std::string_view>& frames);

 private:
  struct Known {
    std::vector<std::string_view> frames;
    std::string fingerprint;
  };

  Sha256 digest_;
  std::vector<Known> known_;
  // Indexes into known_ by a key drawn from the frames' count, length and first and last lines;
  // equal keys are told apart by comparing the frames.
  std::unordered_map<uint64_t, std::vector<size_t>> by_key_;
};

}  // namespace gleaner::threaddump
