#include "threaddump/stack_fingerprints.h"

#include <functional>

namespace gleaner::threaddump {
namespace {

// Stacks kept under one key: a dump made so that many distinct stacks share a key costs no more
// than digesting each.
constexpr size_t kMaxCandidates = 4;
// Bytes of the frames' beginning, middle and end that the key reads; a found stack is compared
// whole, so reading it whole here would only read it twice.
constexpr size_t kKeyWindow = 64;

uint64_t keyOf(std::string_view frames) {
  std::hash<std::string_view> hash;
  uint64_t key = frames.size() * 0x9e3779b97f4a7c15ULL;
  if (frames.size() <= 3 * kKeyWindow) return key ^ hash(frames);
  key = key * 31 + hash(frames.substr(0, kKeyWindow));
  key = key * 31 + hash(frames.substr(frames.size() / 2 - kKeyWindow / 2, kKeyWindow));
  return key * 31 + hash(frames.substr(frames.size() - kKeyWindow));
}

}  // namespace

std::string_view FrameText(const StackLines& stack, std::string& scratch, int64_t& depth) {
  depth = 0;
  size_t first = 0, end = 0, begin = 0;
  bool after_frame = false, split = false;
  for (std::string_view line : stack) {
    if (IsFrameLine(line)) {
      if (depth == 0) first = begin;
      if (after_frame) split = true;
      end = begin + line.size();
      ++depth;
    } else if (depth > 0) {
      after_frame = true;
    }
    begin += line.size();
  }
  if (!split) return stack.Text().substr(first, end - first);
  scratch.clear();
  for (std::string_view line : stack) {
    if (IsFrameLine(line)) scratch.append(line);
  }
  return scratch;
}

void StackFingerprints::Fill(JavaThread& t) {
  std::string_view frames = FrameText(t.Stack, scratch_, t.StackDepth);
  uint64_t key = keyOf(frames);
  auto [first, last] = by_key_.equal_range(key);
  size_t candidates = 0;
  for (auto it = first; it != last; ++it, ++candidates) {
    const Known& k = it->second;
    if (std::string_view(seen_).substr(k.at, k.size) == frames) {
      t.StackHash = k.hash;
      return;
    }
  }
  digest_.Reset();
  digest_.Update(frames);
  t.StackHash = digest_.HexDigest();
  if (candidates < kMaxCandidates) {
    by_key_.emplace(key, Known{seen_.size(), frames.size(), t.StackHash});
    seen_.append(frames);
  }
}

}  // namespace gleaner::threaddump
