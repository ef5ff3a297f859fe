/*
 * Builds the two collector errors, each with its own kind, so a caller can tell an unsupported
 * collector from a skipped one without reading the text.
 */
#include <fmt/format.h>

#include "collectors/collector.h"

namespace gleaner::collectors {

Status ErrCollectionNotSupported(std::string_view collector, std::string_view msg) {
  return Status::Make(Status::Kind::kNotSupported,
                      fmt::format("collector {} not supported in {}, {}", collector, "linux", msg));
}

Status ErrCollectionSkipped(std::string_view collector, std::string_view msg) {
  return Status::Make(Status::Kind::kSkipped, fmt::format("collector {} skipped. {}", collector, msg));
}

}  // namespace gleaner::collectors
