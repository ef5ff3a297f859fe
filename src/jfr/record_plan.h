// RecordPlan: how to take the wanted fields out of one type's values. Built from the metadata by
// field names (a field missing from a JDK's layout simply stays absent), then applied to each value:
// wanted fields land in numbered slots, every other field is skipped by its own layout. Plans are
// immutable once built; Slots belong to one decoding thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "jfr/byte_cursor.h"
#include "jfr/metadata.h"

namespace gleaner::jfr {

// What a slot receives.
enum class SlotKind : uint8_t {
  kInteger,  // an integer field, or a constant-pool key
  kReal,     // a float or double field (or an integer one, converted)
  kText,     // a string, or a key into the pool of a type that holds text
  kKey,      // a key into the constant pool of the type named in SlotRequest::pool_type
};

inline constexpr int kMaxSlots = 16;
inline constexpr int kMaxTextSlots = 4;

// One wanted field: its name, what it should give, and the slot it goes to (for kText a slot below
// kMaxTextSlots, numbered apart from the others).
struct SlotRequest {
  std::string_view field;
  SlotKind kind;
  int slot;
  std::string_view pool_type = {};  // kKey: the field must be a key into this type's pool
};

// A text field's value: written inline (`text`), or a key into the pool of the type at `pool_type`.
struct TextRef {
  uint32_t pool_type = kNoType;
  uint64_t key = 0;
  std::string text;
};

struct Slots {
  std::array<uint64_t, kMaxSlots> integers{};
  std::array<double, kMaxSlots> reals{};
  std::array<TextRef, kMaxTextSlots> texts;
  uint32_t present = 0;        // bit i: slot i of integers or reals was read
  uint32_t texts_present = 0;  // bit i: texts[i] was read

  bool Has(int slot) const { return (present >> slot & 1) != 0; }
  bool HasText(int slot) const { return (texts_present >> slot & 1) != 0; }
};

class RecordPlan {
 public:
  RecordPlan() = default;
  // A plan for values of the type at `type`. A requested field whose layout cannot give the kind
  // asked for (a text asked of an int, a key into another type's pool) is treated as absent.
  RecordPlan(const Metadata& metadata, uint32_t type, const std::vector<SlotRequest>& requests);

  bool Valid() const { return type_ != kNoType; }
  uint32_t TypeIndex() const { return type_; }

  // Reads one value of the type at `in` into `slots` (cleared first), stopping after the last
  // wanted field: the caller knows where the value ends when it is an event (its size) and must
  // call Finish() when it is not. False (the cursor failed) when the value does not fit.
  bool Decode(ByteCursor& in, Slots& slots, int depth) const;
  // Moves past the fields after the last wanted one.
  bool Finish(ByteCursor& in, int depth) const;

 private:
  struct Step {
    int8_t slot = -1;  // -1: skip the field
    SlotKind kind = SlotKind::kInteger;
    Encoding encoding = Encoding::kStruct;  // the field's, kept here to spare a look-up per value
  };
  bool decodeVarints(ByteCursor& in, Slots& slots) const;

  const Metadata* metadata_ = nullptr;
  uint32_t type_ = kNoType;
  bool varints_only_ = false;
  std::vector<Step> steps_;  // one per field of the type, up to the last wanted one
};

}  // namespace gleaner::jfr
