// Collects the logger's records while alive (every level shown), then restores standard error
// and the info threshold. Use one per test, on the test's thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gleaner::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }
  // All records joined, each ending in "\n" (colour escapes included).
  std::string Text() const;
  // Whether some record holds `needle`.
  bool Contains(std::string_view needle) const;
  // How many records hold `needle`.
  size_t Count(std::string_view needle) const;

 private:
  std::vector<std::string> lines_;
};

}  // namespace gleaner::testing
