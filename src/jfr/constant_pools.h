// ConstantPools: the constant pools of one chunk, read from its checkpoint events. The entries this
// reader resolves are kept by key: threads, stack traces with their frames, methods, classes,
// packages, and the pools of texts they name (symbols, strings, frame types). Entries of every
// other pool are skipped by their layout. An event's reference is resolved into the recording's
// Dictionary on first use and remembered per key, so each pool entry costs one interning per
// chunk. Not synchronised; lives while its chunk is read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/status.h"
#include "jfr/dictionary.h"
#include "jfr/key_index.h"
#include "jfr/metadata.h"
#include "jfr/record_plan.h"

namespace gleaner::jfr {

class ConstantPools {
 public:
  // `metadata` must outlive the pools.
  ConstantPools(const Metadata& metadata, bool compressed_integers);

  // Reads one whole checkpoint event (its size first). Errors say what is wrong (for example
  // "pool of undeclared type 9999"); the entries read before the fault are kept, those after it
  // are lost.
  Status AddCheckpoint(std::string_view event);

  // The pools of the chunk before, asked for a thread, stack trace or class this chunk lacks: the
  // JVM writes a few events into the chunk after the one that holds their stack traces, and keys
  // keep their meaning from chunk to chunk of one recording. Null for none; must outlive the
  // lookups.
  void SetFallback(ConstantPools* previous) { fallback_ = previous; }

  // The Dictionary number of the entry with `key` in the thread, stack trace or class pool (or the
  // fallback's); kUnknown when neither has one (counted in Unresolved() unless the key is 0, which
  // stands for none).
  ThreadId Thread(uint64_t key, Dictionary& dictionary);
  StackId Stack(uint64_t key, Dictionary& dictionary);
  ClassId Class(uint64_t key, Dictionary& dictionary);
  // A text field's value: its inline text, or the text of the pool entry it names ("" when the
  // chunk has none). Valid while no checkpoint is added.
  std::string_view Text(const TextRef& ref);

  // References that named no entry of their pool.
  uint64_t Unresolved() const { return unresolved_; }
  // Entries kept, over all pools.
  size_t EntryCount() const;

 private:
  static constexpr uint32_t kNotResolved = UINT32_MAX;
  // Frame types held inline (not as a pool key) are kept in the key with this bit set.
  static constexpr uint64_t kInlineFrameType = uint64_t{1} << 63;

  struct ThreadEntry {
    TextRef java_name, os_name;
    int64_t java_id = 0, os_id = 0;
    ThreadId id = kNotResolved;
  };
  struct ClassEntry {
    TextRef name;
    uint64_t package_key = 0;
    bool has_package = false;
    bool hidden = false;
    ClassId id = kNotResolved;
  };
  struct MethodEntry {
    uint64_t class_key = 0;
    TextRef name, descriptor;
    bool hidden = false;
    MethodId id = kNotResolved;
  };
  struct RawFrame {
    uint64_t method_key = 0;
    uint64_t type_key = 0;
    int32_t line = -1;
    int32_t bytecode_index = -1;
  };
  struct StackEntry {
    size_t first_frame = 0;
    uint32_t frame_count = 0;
    bool truncated = false;
    StackId id = kNotResolved;
  };
  struct TextPool {
    KeyIndex index;
    std::vector<TextRef> texts;
  };
  template <typename Entry>
  struct Pool {
    KeyIndex index;
    std::vector<Entry> entries;
    Entry& Add(uint64_t key) {
      index.Put(key, static_cast<uint32_t>(entries.size()));
      return entries.emplace_back();
    }
    Entry* Find(uint64_t key) {
      uint32_t i = index.Find(key);
      return i == KeyIndex::kMissing ? nullptr : &entries[i];
    }
  };

  bool readPool(ByteCursor& in, uint32_t type, uint32_t count);
  bool readThread(ByteCursor& in, uint64_t key);
  bool readClass(ByteCursor& in, uint64_t key);
  bool readPackage(ByteCursor& in, uint64_t key);
  bool readMethod(ByteCursor& in, uint64_t key);
  bool readStackTrace(ByteCursor& in, uint64_t key);
  bool readText(ByteCursor& in, uint32_t type, uint64_t key);
  // The lookups in this chunk's own pools; kNotResolved when the key is missing.
  ThreadId ownThread(uint64_t key, Dictionary& dictionary);
  StackId ownStack(uint64_t key, Dictionary& dictionary);
  ClassId ownClass(uint64_t key, Dictionary& dictionary);
  template <typename Own>
  uint32_t withFallback(uint64_t key, Own own);
  MethodId method(uint64_t key, Dictionary& dictionary);
  FrameType frameType(uint64_t type_key);
  std::string_view text(const TextRef& ref, int depth);
  std::string packageName(uint64_t key);

  const Metadata& metadata_;
  bool compressed_;
  uint32_t thread_type_, class_type_, package_type_, method_type_, stack_type_, frame_type_, string_type_;
  RecordPlan thread_plan_, class_plan_, package_plan_, method_plan_, frame_plan_;
  // Per pool type that holds text: the plan that takes its text field.
  std::unordered_map<uint32_t, RecordPlan> text_plans_;
  Pool<ThreadEntry> threads_;
  Pool<ClassEntry> classes_;
  Pool<TextRef> packages_;
  Pool<MethodEntry> methods_;
  Pool<StackEntry> stacks_;
  std::vector<RawFrame> frames_;
  std::unordered_map<uint32_t, TextPool> texts_;
  std::unordered_map<uint64_t, FrameType> frame_types_;
  uint32_t frame_type_pool_ = kNoType;  // the pool that frames' type keys refer to
  Slots slots_;
  std::string scratch_;
  uint64_t unresolved_ = 0;
  ConstantPools* fallback_ = nullptr;
};

}  // namespace gleaner::jfr
