// JSON text in the tool's stored form: one key per line, one tab per level, and "<", ">", "&"
// written as \u003c, \u003e, \u0026. Never fails (invalid UTF-8 is replaced). Thread-safe.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace gleaner::json {

using ordered = nlohmann::ordered_json;

// Indented form (tab per level), no final newline.
std::string Indented(const ordered& value);
// Compact form, no final newline.
std::string Compact(const ordered& value);

}  // namespace gleaner::json
