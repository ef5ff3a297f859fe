// Headless Chromium driven through the DevTools protocol on a pipe (--remote-debugging-pipe: JSON
// messages ended by a NUL byte on descriptors 3 and 4), for tests that check a page as a browser
// renders it. Chromium runs in a process group of its own with a fresh profile folder; the object
// ends the group and removes the folder when it dies. Every wait is bounded. One thread uses an
// object.
#pragma once

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "testing/temp_dir.h"

namespace gleaner::testing {

class Chromium {
 public:
  Chromium() = default;
  ~Chromium();
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  // Starts the browser with a window of `width` x `height` and opens a blank page; false (with a
  // reason in error()) when it is not installed or does not answer within 60 seconds.
  bool Start(int width = 1400, int height = 1000);

  // Loads `url` and waits (at most `bound`) until `ready` (a JavaScript expression) is true.
  bool Open(const std::string& url, const std::string& ready,
            std::chrono::seconds bound = std::chrono::seconds(30));

  // The value of a JavaScript expression in the page (returned by value), or nothing with a reason
  // in error() when it threw or the browser did not answer within 30 seconds.
  std::optional<nlohmann::json> Evaluate(const std::string& expression);

  // A PNG screenshot of the page as it is shown.
  std::optional<std::string> Screenshot();

  const std::string& error() const { return error_; }

 private:
  // Sends a command (to the page's session unless `browser`) and returns its "result".
  std::optional<nlohmann::json> call(const std::string& method, nlohmann::json params, bool browser = false,
                                     std::chrono::seconds bound = std::chrono::seconds(30));
  // The next message, waiting at most until `deadline`.
  std::optional<nlohmann::json> read(std::chrono::steady_clock::time_point deadline);
  void stop();

  TempDir profile_;
  int pid_ = -1;
  int to_browser_ = -1;
  int from_browser_ = -1;
  int next_id_ = 1;
  std::string buffer_;
  std::string session_;
  std::string error_;
};

}  // namespace gleaner::testing
