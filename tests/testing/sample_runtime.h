// Starts the sample runtime (a real JVM) as `java -Dvorn.home=<home> -jar sample_runtime.jar`
// and stops it when the object dies. Start() waits (bounded) until the JVM reports "ready".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace gleaner::testing {

class SampleRuntime {
 public:
  // `extra_jvm_args` go before -jar (for example "-Dtoken.password=secret"). With `deadlock` the
  // runtime also runs two deadlocked pairs of threads (monitors, java.util.concurrent locks), and
  // Start() returns once the JVM sees them deadlocked.
  explicit SampleRuntime(std::filesystem::path home, std::vector<std::string> extra_jvm_args = {},
                         bool deadlock = false);
  ~SampleRuntime();
  SampleRuntime(const SampleRuntime&) = delete;
  SampleRuntime& operator=(const SampleRuntime&) = delete;

  // Before Start: run the JVM with the ids `uid` and `gid` (no supplementary groups; needs root),
  // and with `env` ("NAME=value") added to its environment.
  void RunAs(unsigned uid, unsigned gid) { run_as_ = std::make_pair(uid, gid); }
  void AddEnvironment(std::vector<std::string> env) { env_ = std::move(env); }

  // Starts the JVM; returns false (with a reason in error()) when it did not come up in time.
  bool Start();
  // Ends the JVM (closes its standard input, then kills it) and waits for it.
  void Stop();

  int pid() const { return pid_; }
  const std::filesystem::path& home() const { return home_; }
  const std::string& error() const { return error_; }

  // The java executable used (the JDK's, so that jcmd and friends sit beside it).
  static std::string JavaPath();

 private:
  std::filesystem::path home_;
  std::vector<std::string> extra_;
  bool deadlock_ = false;
  std::optional<std::pair<unsigned, unsigned>> run_as_;
  std::vector<std::string> env_;
  int pid_ = -1;
  int stdin_fd_ = -1;
  std::string error_;
};

}  // namespace gleaner::testing
