// Reading many dumps of one runtime with their threads shared. An idle thread keeps its name,
// state and stack for hours, so the dumps of a long profile repeat most threads: ThreadMemo keeps
// each thread once, with the lines it was read from, and ParseJStackShared hands a thread whose
// header reads the same and whose following lines are byte for byte those of a thread read
// before the stored record, without reading those lines again. A shared thread equals, field for
// field, the thread ParseJStack reads from the same text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/status.h"
#include "threaddump/java_thread_dump.h"

namespace gleaner::threaddump {

using SharedThread = std::shared_ptr<const JavaThread>;

// The threads of earlier dumps by their header's fields and the lines of their block after the
// header. Holds at most `max_bytes` of such text, and few threads whose lines agree in length and
// in the parts the hash reads (then adds nothing more there, and reading goes on without sharing
// what is new). Thread-safe: the dumps of one profile can be read in parallel.
class ThreadMemo {
 public:
  explicit ThreadMemo(size_t max_bytes) : max_bytes_(max_bytes) {}

  // The thread stored under `key` (the header's fields) and `body`, or null.
  SharedThread Find(std::string_view key, std::string_view body) const;
  // Stores `thread` under `key` and `body` unless one is stored there already or the store is
  // full.
  void Add(std::string_view key, std::string_view body, SharedThread thread);

 private:
  struct Entry {
    std::string key;
    std::string body;
    SharedThread thread;
  };
  static uint64_t hashOf(std::string_view key, std::string_view body);

  mutable std::mutex mu_;
  std::unordered_map<uint64_t, std::vector<Entry>> by_hash_;
  size_t bytes_ = 0;
  const size_t max_bytes_;
};

// What the report needs of one dump, with shared threads.
struct SharedThreadDump {
  std::map<std::string, SharedThread> Threads;  // TID -> thread
  int64_t TotalThreads = 0;
  std::vector<std::string> Problems;  // as JavaThreadDump::analyze gives them
};

// Parses a whole jstack dump as ParseJStack does, taking threads from `memo` where it holds them
// and storing there the ones it reads. Same error as ParseJStack. Thread-safe.
Result<SharedThreadDump> ParseJStackShared(std::string_view text, ThreadMemo& memo);

}  // namespace gleaner::threaddump
