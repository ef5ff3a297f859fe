#include "base/json.h"

#include "base/strings.h"

namespace gleaner::json {
namespace {

// "<", ">" and "&" can only occur inside JSON strings, so a plain replacement is exact.
std::string escapeHtml(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string Indented(const ordered& value) {
  return escapeHtml(value.dump(1, '\t', false, nlohmann::json::error_handler_t::replace));
}

std::string Compact(const ordered& value) {
  return escapeHtml(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace gleaner::json
