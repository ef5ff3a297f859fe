// Strings as a flight recording stores them: an encoding byte (0 null, 1 empty, 2 a key into the
// constant pool of java.lang.String, 3 UTF-8 bytes, 4 UTF-16 code units, 5 Latin-1 bytes)
// followed by a length and the content. Content is given back as UTF-8, exactly as recorded
// otherwise (no cleaning: text from a recording is outside input and must pass the terminal cleaner
// before it is shown). Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "jfr/byte_cursor.h"

namespace gleaner::jfr {

struct StringValue {
  enum class Kind : uint8_t { kNull, kText, kPooled };
  Kind kind = Kind::kNull;
  std::string text;       // kText: the content (may be empty)
  uint64_t pool_key = 0;  // kPooled: the key into the java.lang.String pool
};

// Reads one string at `in` into `out`. Returns false (the cursor failed) on an unknown encoding or a
// length beyond the bytes that remain.
bool ReadStringValue(ByteCursor& in, StringValue* out);

// Moves past one string without copying it; false as ReadStringValue.
bool SkipStringValue(ByteCursor& in);

}  // namespace gleaner::jfr
