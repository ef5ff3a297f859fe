#include "threaddump/stack_fingerprints.h"

#include <functional>

namespace gleaner::threaddump {
namespace {

// Threads compared under one key before the digest is computed afresh: a dump made so that many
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

// Whether the frame lines of `t` are `frames`, and `t` holds their fingerprint.
bool sameFrames(const JavaThread& t, const std::vector<std::string_view>& frames) {
  if (t.StackHash.empty() || t.StackDepth != static_cast<int64_t>(frames.size())) return false;
  size_t i = 0;
  for (const std::string& line : t.Stack) {
    if (!IsFrameLine(line)) continue;
    if (i == frames.size() || line != frames[i]) return false;
    ++i;
  }
  return i == frames.size();
}

}  // namespace

void StackFingerprints::Fill(JavaThread& t, const std::vector<std::string_view>& frames) {
  t.StackDepth = static_cast<int64_t>(frames.size());
  uint64_t key = keyOf(frames);
  auto [first, last] = by_key_.equal_range(key);
  size_t candidates = 0;
  for (auto it = first; it != last; ++it, ++candidates) {
    if (sameFrames(*it->second, frames)) {
      t.StackHash = it->second->StackHash;
      return;
    }
  }
  digest_.Reset();
  for (std::string_view f : frames) digest_.Update(f);
  t.StackHash = digest_.HexDigest();
  if (candidates < kMaxCandidates) by_key_.emplace(key, &t);
}

}  // namespace gleaner::threaddump
