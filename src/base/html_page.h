// The frame that the tool's self-contained HTML pages share (the CPU flame graph, the bundle
// inspection): a Content-Security-Policy under which nothing is fetched and no script runs but
// the page's own, and data blocks that carry every outside text as escaped JSON, which the page's
// script reads with JSON.parse and shows only as text. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace gleaner::html {

// The <meta> element (with its line feed) of a policy that fetches nothing ("default-src
// 'none'"), allows inline styles, and runs no script but `script`, named by its SHA-256 digest.
std::string SecurityPolicy(std::string_view script);

// `<script type="application/json" id="<id>">` + json::Compact(data) + `</script>`: "<", ">" and
// "&" are escaped, so no text in the data can close the element or open markup. `id` is the
// page's own constant.
std::string DataBlock(std::string_view id, const json::ordered& data);

}  // namespace gleaner::html
