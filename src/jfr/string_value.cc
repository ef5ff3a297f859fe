/*
 * Decodes the recording's string encodings into a StringValue, converting UTF-16 and Latin-1
 * content to UTF-8 as it reads, and skips strings without building them. Every length goes through
 * readLength before any content is consumed. Unpaired UTF-16 surrogates become U+FFFD.
 */
#include "jfr/string_value.h"

namespace gleaner::jfr {
namespace {

enum : uint8_t { kNullString = 0, kEmptyString = 1, kPoolString = 2, kUtf8 = 3, kUtf16 = 4, kLatin1 = 5 };

// Encodes one code point as one to four UTF-8 bytes; for example, 0xE9 gives 0xC3 0xA9.
void appendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

// The length of a byte or char array, checked against what remains (every element takes a byte at
// least), so that nothing is reserved on the strength of the length alone.
bool readLength(ByteCursor& in, uint32_t* length) {
  *length = in.ReadInt();
  if (in.Failed()) return false;
  // A UTF-16 length counts two-byte units, so passing this check does not guarantee the units are
  // there; a later read can still fail.
  if (*length > in.Remaining()) {
    in.Fail();
    return false;
  }
  return true;
}

// Pairs a high surrogate with the low one that follows it: D83D then DE00 gives 0x10000 + (0x3D <<
// 10) + 0x200 = 0x1F600.
bool readUtf16(ByteCursor& in, uint32_t length, std::string* out) {
  // Each unit yields at least one byte, so reserving length bytes never reserves too much.
  out->reserve(length);
  uint32_t pending_high = 0;
  for (uint32_t i = 0; i < length; ++i) {
    uint32_t unit = in.ReadShort();
    if (in.Failed()) return false;
    if (pending_high != 0) {
      if (unit >= 0xdc00 && unit <= 0xdfff) {
        appendUtf8(*out, 0x10000 + ((pending_high - 0xd800) << 10) + (unit - 0xdc00));
        pending_high = 0;
        continue;
      }
      // A high surrogate not followed by a low one becomes U+FFFD, and the current unit is then
      // handled on its own.
      appendUtf8(*out, 0xfffd);
      pending_high = 0;
    }
    if (unit >= 0xd800 && unit <= 0xdbff) {
      pending_high = unit;
    } else if (unit >= 0xdc00 && unit <= 0xdfff) {
      appendUtf8(*out, 0xfffd);
    } else {
      appendUtf8(*out, unit);
    }
  }
  // A high surrogate in the last unit also becomes U+FFFD.
  if (pending_high != 0) appendUtf8(*out, 0xfffd);
  return true;
}

}  // namespace

bool ReadStringValue(ByteCursor& in, StringValue* out) {
  // Text and key are cleared first, so nothing from an earlier use of `out` is left behind.
  out->text.clear();
  out->pool_key = 0;
  uint8_t encoding = in.ReadByte();
  if (in.Failed()) return false;
  uint32_t length = 0;
  switch (encoding) {
    case kNullString:
      out->kind = StringValue::Kind::kNull;
      return true;
    // An empty string is text with no content, unlike null.
    case kEmptyString:
      out->kind = StringValue::Kind::kText;
      return true;
    case kPoolString:
      out->kind = StringValue::Kind::kPooled;
      out->pool_key = in.ReadLong();
      return !in.Failed();
    case kUtf8: {
      if (!readLength(in, &length)) return false;
      out->kind = StringValue::Kind::kText;
      // UTF-8 content is copied as recorded, without being checked.
      out->text.assign(in.ReadBytes(length));
      return true;
    }
    case kUtf16:
      if (!readLength(in, &length)) return false;
      out->kind = StringValue::Kind::kText;
      return readUtf16(in, length, &out->text);
    case kLatin1: {
      if (!readLength(in, &length)) return false;
      out->kind = StringValue::Kind::kText;
      std::string_view bytes = in.ReadBytes(length);
      size_t ascii = 0;
      while (ascii < bytes.size() && static_cast<uint8_t>(bytes[ascii]) < 0x80) ++ascii;
      out->text.assign(bytes.substr(0, ascii));
      for (char c : bytes.substr(ascii)) appendUtf8(out->text, static_cast<uint8_t>(c));
      return true;
    }
    default:
      // An unknown encoding byte fails the cursor.
      in.Fail();
      return false;
  }
}

bool SkipStringValue(ByteCursor& in) {
  // If this read fails, every case below returns false.
  uint8_t encoding = in.ReadByte();
  uint32_t length = 0;
  switch (encoding) {
    case kNullString:
    case kEmptyString:
      return !in.Failed();
    case kPoolString:
      in.ReadLong();
      return !in.Failed();
    case kUtf8:
    case kLatin1:
      if (!readLength(in, &length)) return false;
      in.Skip(length);
      return !in.Failed();
    case kUtf16:
      if (!readLength(in, &length)) return false;
      // Units are read one at a time and the loop stops at the first failure.
      for (uint32_t i = 0; i < length && !in.Failed(); ++i) in.ReadShort();
      return !in.Failed();
    default:
      in.Fail();
      return false;
  }
}

}  // namespace gleaner::jfr
