#include "threaddump/shared_threads.h"

#include <functional>

namespace gleaner::threaddump {

namespace {

// Bytes of a body's beginning, middle and end that its hash reads.
constexpr size_t kHashedEdge = 64;
// Entries one hash holds at most. Bodies of one length that agree where the hash reads them share
// a hash; finding a thread compares each, so their number is bounded.
constexpr size_t kMaxPerHash = 8;

}  // namespace

// The whole key, and of the body its length and three windows: a found body is compared whole,
// so reading it whole here would only read it twice.
uint64_t ThreadMemo::hashOf(std::string_view key, std::string_view body) {
  std::hash<std::string_view> hash;
  uint64_t h = hash(key) ^ (body.size() * 0x9e3779b97f4a7c15ULL);
  if (body.size() <= 3 * kHashedEdge) return h * 31 + hash(body);
  h = h * 31 + hash(body.substr(0, kHashedEdge));
  h = h * 31 + hash(body.substr(body.size() / 2 - kHashedEdge / 2, kHashedEdge));
  return h * 31 + hash(body.substr(body.size() - kHashedEdge));
}

SharedThread ThreadMemo::Find(std::string_view key, std::string_view body) const {
  uint64_t h = hashOf(key, body);
  std::lock_guard lock(mu_);
  auto at = by_hash_.find(h);
  if (at == by_hash_.end()) return nullptr;
  for (const Entry& e : at->second) {
    if (e.key == key && e.body == body) return e.thread;
  }
  return nullptr;
}

void ThreadMemo::Add(std::string_view key, std::string_view body, SharedThread thread) {
  uint64_t h = hashOf(key, body);
  std::lock_guard lock(mu_);
  size_t cost = key.size() + body.size() + sizeof(Entry) + sizeof(JavaThread);
  if (bytes_ + cost > max_bytes_) return;
  std::vector<Entry>& entries = by_hash_[h];
  if (entries.size() >= kMaxPerHash) return;
  for (const Entry& e : entries) {
    if (e.key == key && e.body == body) return;
  }
  entries.push_back({std::string(key), std::string(body), std::move(thread)});
  bytes_ += cost;
}

}  // namespace gleaner::threaddump
