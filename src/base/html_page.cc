#include "base/html_page.h"

#include <fmt/format.h>

#include "base/base64.h"
#include "base/sha256.h"

namespace gleaner::html {
namespace {

// The digest's bytes from its hexadecimal digits.
std::string digestBytes(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    bytes += static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1]));
  }
  return bytes;
}

}  // namespace

std::string SecurityPolicy(std::string_view script) {
  return fmt::format(
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
      "script-src 'sha256-{}'\">\n",
      base64::Encode(digestBytes(Sha256::Hex(script))));
}

std::string DataBlock(std::string_view id, const json::ordered& data) {
  return fmt::format("<script type=\"application/json\" id=\"{}\">{}</script>\n", id, json::Compact(data));
}

}  // namespace gleaner::html
