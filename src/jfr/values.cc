/*
 * Reads numbers and moves past values of any encoding, recursing into struct types. SkipField
 * handles arrays through ReadArrayCount, SkipValue dispatches on the encoding, and SkipStruct
 * walks a type's fields. Depth grows by one at each struct, and SkipStruct refuses anything deeper
 * than kMaxNesting.
 */
#include "jfr/values.h"

#include "jfr/string_value.h"

namespace gleaner::jfr {

double ReadReal(ByteCursor& in, Encoding encoding) {
  if (encoding == Encoding::kFloat) return in.ReadFloat();
  if (encoding == Encoding::kDouble) return in.ReadDouble();
  // The integer is cast to signed first, so a long of -1 gives -1.0 rather than about 1.8e19.
  return static_cast<double>(static_cast<int64_t>(ReadInteger(in, encoding)));
}

bool SkipValue(ByteCursor& in, const Metadata& metadata, Encoding encoding, uint32_t type, int depth) {
  switch (encoding) {
    case Encoding::kFloat:
      in.Skip(4);
      return !in.Failed();
    case Encoding::kDouble:
      in.Skip(8);
      return !in.Failed();
    case Encoding::kString:
      return SkipStringValue(in);
    case Encoding::kStruct:
      // Depth grows only on entering a struct, so it counts struct levels.
      return SkipStruct(in, metadata, type, depth + 1);
    default:
      // Every other encoding, including booleans and constants, goes through ReadInteger.
      ReadInteger(in, encoding);
      return !in.Failed();
  }
}

bool ReadArrayCount(ByteCursor& in, const Metadata& metadata, const Field& field, uint32_t* count) {
  *count = in.ReadInt();
  if (in.Failed()) return false;
  uint32_t each = 1;
  if (field.encoding == Encoding::kStruct) {
    if (field.type == kNoType) {
      in.Fail();
      return false;
    }
    // The count must fit in what remains at min_bytes per element: with 8 bytes each and 100 bytes
    // left, any count above 12 fails.
    each = metadata.TypeAt(field.type).min_bytes;
    // For a zero-size struct only an empty array is accepted, which also avoids dividing by zero.
    if (each == 0) {
      if (*count != 0) in.Fail();
      return !in.Failed();
    }
  }
  if (*count > in.Remaining() / each) in.Fail();
  return !in.Failed();
}

bool SkipField(ByteCursor& in, const Metadata& metadata, const Field& field, int depth) {
  if (!field.array) return SkipValue(in, metadata, field.encoding, field.type, depth);
  uint32_t count = 0;
  if (!ReadArrayCount(in, metadata, field, &count)) return false;
  for (uint32_t i = 0; i < count; ++i)
    if (!SkipValue(in, metadata, field.encoding, field.type, depth)) return false;
  return true;
}

bool SkipStruct(ByteCursor& in, const Metadata& metadata, uint32_t type, int depth) {
  if (type == kNoType || depth > kMaxNesting || !metadata.TypeAt(type).readable) {
    in.Fail();
    return false;
  }
  const Type& t = metadata.TypeAt(type);
  // A type with its own non-struct encoding is skipped as that encoding.
  if (t.encoding != Encoding::kStruct) return SkipValue(in, metadata, t.encoding, type, depth);
  for (const Field& f : t.fields)
    if (!SkipField(in, metadata, f, depth)) return false;
  return true;
}

}  // namespace gleaner::jfr
