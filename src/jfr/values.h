// Reading and skipping single values by their metadata: a decoder moves past the fields it does not
// want, whatever their type, and reads the integers and reals it wants whatever their width. Every
// count is checked against the bytes that remain before it is used, and nesting is bounded by
// kMaxNesting. Pure functions; thread-safe.
#pragma once

#include <cstdint>

#include "jfr/byte_cursor.h"
#include "jfr/metadata.h"

namespace gleaner::jfr {

// True for the encodings that ReadInteger reads: boolean, byte, short, char, int, long, and a
// constant-pool key.
inline bool IsInteger(Encoding encoding) {
  switch (encoding) {
    case Encoding::kBoolean:
    case Encoding::kByte:
    case Encoding::kShort:
    case Encoding::kChar:
    case Encoding::kInt:
    case Encoding::kLong:
    case Encoding::kConstant:
      return true;
    default:
      return false;
  }
}
inline bool IsReal(Encoding encoding) {
  return encoding == Encoding::kFloat || encoding == Encoding::kDouble;
}

// One integer value written as `encoding` (IsInteger), zero-extended. Fails the cursor otherwise.
// Inline: events are mostly integers.
inline uint64_t ReadInteger(ByteCursor& in, Encoding encoding) {
  switch (encoding) {
    case Encoding::kLong:
    case Encoding::kConstant:
      return in.ReadLong();
    case Encoding::kInt:
      return in.ReadInt();
    case Encoding::kBoolean:
    case Encoding::kByte:
      return in.ReadByte();
    case Encoding::kShort:
    case Encoding::kChar:
      return in.ReadShort();
    default:
      in.Fail();
      return 0;
  }
}
// One float or double, or an integer as a double.
double ReadReal(ByteCursor& in, Encoding encoding);

// Moves past the value of `field` (its count and elements when it is an array). False, with the
// cursor failed, when the value does not fit or its type cannot be read.
bool SkipField(ByteCursor& in, const Metadata& metadata, const Field& field, int depth);
// Moves past one value of the type at `type` written inline (every field in turn).
bool SkipStruct(ByteCursor& in, const Metadata& metadata, uint32_t type, int depth);
// Moves past one value written as `encoding` (of type `type` for kStruct).
bool SkipValue(ByteCursor& in, const Metadata& metadata, Encoding encoding, uint32_t type, int depth);

// Reads an array's count of elements of `field`, checked against what remains: every element
// takes at least its type's fewest bytes, and elements that take none must not be counted. Returns
// false (the cursor failed) otherwise.
bool ReadArrayCount(ByteCursor& in, const Metadata& metadata, const Field& field, uint32_t* count);

}  // namespace gleaner::jfr
