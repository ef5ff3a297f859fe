#include "threaddump/stack_fingerprints.h"

#include <functional>

namespace gleaner::threaddump {
namespace {

// Stacks compared under one key before the digest is computed afresh: a dump made so that many
// distinct stacks share a key costs no more than digesting each.
constexpr size_t kMaxCandidates = 4;

uint64_t keyOf(const std::vector<std::string_view>& frames) {
  size_t bytes = 0;
  for (std::string_view f : frames) bytes += f.size();
  std::hash<std::string_view> hash;
  uint64_t key = frames.size() * 0x9e3779b97f4a7c15ULL ^ bytes;
  if (!frames.empty()) key = (key * 31 + hash(frames.front())) * 31 + hash(frames.back());
  return key;
}

}  // namespace

std::string StackFingerprints::Of(const std::vector<std::string_view>& frames) {
  std::vector<size_t>& candidates = by_key_[keyOf(frames)];
  for (size_t i : candidates) {
    if (known_[i].frames == frames) return known_[i].fingerprint;
  }
  digest_.Reset();
  for (std::string_view f : frames) digest_.Update(f);
  std::string fingerprint = digest_.HexDigest();
  if (candidates.size() < kMaxCandidates) {
    candidates.push_back(known_.size());
    known_.push_back({frames, fingerprint});
  }
  return fingerprint;
}

}  // namespace gleaner::threaddump
