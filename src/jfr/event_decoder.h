// EventDecoder: turns the events of one chunk into EventVisitor calls. It finds the event types it
// hands on (execution and native samples, monitor enter and wait, park, allocations, garbage
// collections and their pauses, CPU loads) in the chunk's metadata by name and takes their fields
// by name, so that the layouts of JDK 11 to 21 read alike; ticks become nanoseconds by the chunk
// header's clock. Not synchronised; lives while its chunk is read.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "jfr/byte_cursor.h"
#include "jfr/chunk_header.h"
#include "jfr/constant_pools.h"
#include "jfr/dictionary.h"
#include "jfr/events.h"
#include "jfr/metadata.h"
#include "jfr/record_plan.h"

namespace gleaner::jfr {

class EventDecoder {
 public:
  // The kinds of event handed on.
  enum class Kind : uint8_t {
    kExecutionSample,
    kNativeSample,
    kMonitorEnter,
    kMonitorWait,
    kPark,
    kAllocationSample,
    kNewTlab,
    kOutsideTlab,
    kGarbageCollection,
    kGcPause,
    kCpuLoad,
    kThreadCpuLoad,
  };
  struct Plan {
    Kind kind;
    RecordPlan fields;
  };

  // Everything given must outlive the decoder.
  EventDecoder(const Metadata& metadata, const ChunkHeader& header, ConstantPools& pools,
               Dictionary& dictionary, EventVisitor& visitor, EventCounts& counts);

  // How events of type `type_id` are decoded; null for the types not handed on.
  const Plan* Find(uint64_t type_id) const {
    if (type_id < plan_by_small_id_.size()) {
      int16_t i = plan_by_small_id_[type_id];
      return i < 0 ? nullptr : &plans_[i];
    }
    return findLarge(type_id);
  }
  // Decodes one event of the plan's type whose fields are `payload` (the bytes after its size and
  // type id, up to its end) and calls the visitor. False when the fields do not fit the payload
  // (counted as malformed; nothing is called).
  bool Decode(const Plan& plan, ByteCursor payload);

  // Nanoseconds since 1970 at `ticks`, and the nanoseconds of a span of `ticks`.
  int64_t TimeNanos(uint64_t ticks) const;
  int64_t SpanNanos(uint64_t ticks) const;

 private:
  const Plan* findLarge(uint64_t type_id) const;
  void emit(Kind kind, const Slots& slots);
  uint64_t startTicks(const Slots& slots);

  const ChunkHeader& header_;
  ConstantPools& pools_;
  Dictionary& dictionary_;
  EventVisitor& visitor_;
  EventCounts& counts_;
  double nanos_per_tick_;
  uint64_t ticks_base_ = 0;  // for compressed ticks: the last full start time
  std::vector<Plan> plans_;
  std::vector<int16_t> plan_by_small_id_;  // type id -> index in plans_, -1 for none
  std::unordered_map<uint64_t, int16_t> plan_by_large_id_;
  Slots slots_;
  // The numbers of recently resolved keys, by key (direct-mapped): events refer to the same few
  // threads, stacks and classes again and again.
  struct KeyCache {
    static constexpr size_t kSize = 256;
    struct Entry {
      uint64_t key = 0;
      uint32_t id = kUnknown;
    };
    std::array<Entry, kSize> entries{};
  };
  template <typename Resolve>
  static uint32_t cached(KeyCache& cache, uint64_t key, Resolve resolve);
  KeyCache thread_cache_, stack_cache_, class_cache_;
};

}  // namespace gleaner::jfr
