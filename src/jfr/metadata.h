// The metadata of a chunk: every type the chunk's events and constant pools use (event types,
// pool types such as java.lang.Thread or jdk.types.StackTrace, primitives), each with its fields in
// the order their values are written. Readers find fields by name, so that the layouts of different
// JDKs read alike. Built once per chunk from its metadata event; immutable afterwards and safe to
// share between threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/status.h"

namespace gleaner::jfr {

// How a value is written.
enum class Encoding : uint8_t {
  kBoolean,
  kByte,
  kShort,
  kChar,
  kInt,
  kLong,
  kFloat,
  kDouble,
  kString,    // java.lang.String in the string encoding
  kConstant,  // a key into the constant pool of the field's type
  kStruct,    // the fields of the field's type, one after the other
};

inline constexpr uint32_t kNoType = UINT32_MAX;

struct Field {
  std::string name;
  uint32_t type = kNoType;  // index of the field's type in Metadata
  Encoding encoding = Encoding::kStruct;
  bool array = false;  // a count, then that many values
};

struct Type {
  uint64_t id = 0;
  std::string name;
  std::string super_type;
  bool event = false;                     // an event type (super type jdk.jfr.Event)
  Encoding encoding = Encoding::kStruct;  // how a value of the type itself is written
  std::vector<Field> fields;
  // The fewest bytes one value takes, and whether values can be read at all: not when the type
  // holds itself inline, is nested more than kMaxNesting deep, or refers to an undeclared type.
  uint32_t min_bytes = 0;
  bool readable = true;
};

// Values nest at most this deep (a stack trace's frames are two levels); deeper input is refused.
inline constexpr int kMaxNesting = 16;

class Metadata {
 public:
  const std::vector<Type>& Types() const { return types_; }
  const Type& TypeAt(uint32_t index) const { return types_[index]; }
  // The index of the type with `id` or `name`; kNoType when there is none.
  uint32_t IndexOfId(uint64_t id) const;
  uint32_t IndexOfName(std::string_view name) const;
  // The index of the field `name` in the type at `type`; -1 when it has none.
  int FieldIndex(uint32_t type, std::string_view name) const;

 private:
  friend Result<Metadata> ParseMetadataEvent(std::string_view event, bool compressed_integers);
  std::vector<Type> types_;
  std::unordered_map<uint64_t, uint32_t> by_id_;
  std::unordered_map<std::string, uint32_t> by_name_;
};

// Reads a whole metadata event (size, type id 0, start time, duration, metadata id, then the string
// table and the element tree of classes and fields). Integers are compressed or fixed-width as
// `compressed_integers` says. Errors name what is wrong: "metadata: <what>", for example
// "metadata: 4000000000 strings in 120 bytes", "metadata: elements nested deeper than 32".
Result<Metadata> ParseMetadataEvent(std::string_view event, bool compressed_integers);

}  // namespace gleaner::jfr
