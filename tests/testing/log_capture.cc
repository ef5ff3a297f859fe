/*
 * Sends the logger's records into lines_ at trace level while the object lives, then clears the
 * sink before lines_ goes away.
 */
#include "testing/log_capture.h"

#include "base/logger.h"

namespace gleaner::testing {

LogCapture::LogCapture() {
  log::SetSink([this](std::string_view line) { lines_.emplace_back(line); });
  log::SetLevel(log::Level::kTrace);
}

LogCapture::~LogCapture() {
  log::SetSink({});
  log::SetLevel(log::Level::kInfo);
}

std::string LogCapture::Text() const {
  std::string out;
  for (const auto& l : lines_) out += l;
  return out;
}

bool LogCapture::Contains(std::string_view needle) const { return Count(needle) > 0; }

size_t LogCapture::Count(std::string_view needle) const {
  size_t n = 0;
  // Counts records, not occurrences: a record that holds `needle` twice adds one.
  for (const auto& l : lines_) n += l.find(needle) != std::string::npos;
  return n;
}

}  // namespace gleaner::testing
