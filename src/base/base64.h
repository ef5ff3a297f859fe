// Standard base64 (RFC 4648, with "=" padding, no line breaks). Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gleaner::base64 {

// The encoding of `data`.
std::string Encode(std::string_view data);
// The bytes `text` encodes, or nothing when it is not padded standard base64 (white space,
// missing padding and the URL-safe alphabet are refused).
std::optional<std::string> Decode(std::string_view text);

}  // namespace gleaner::base64
