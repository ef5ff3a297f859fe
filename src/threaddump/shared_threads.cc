#include "threaddump/shared_threads.h"

#include <functional>

namespace gleaner::threaddump {

uint64_t ThreadMemo::hashOf(std::string_view key, std::string_view body) {
  std::hash<std::string_view> hash;
  return hash(body) * 0x9e3779b97f4a7c15ULL ^ hash(key);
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
  for (const Entry& e : entries) {
    if (e.key == key && e.body == body) return;
  }
  entries.push_back({std::string(key), std::string(body), std::move(thread)});
  bytes_ += cost;
}

}  // namespace gleaner::threaddump
