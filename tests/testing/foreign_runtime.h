// Another account's program posing as a runtime: a copy of the fake_java tool at
// <folder>/jdk/bin/java, where the folder and everything in it belong to the account "nobody"
// (uid and gid 65534), started as that account with the command line "java -Dvorn.home=<home>"
// (as `exec -a java <payload> -Dvorn.home=<home>` would). Run with "-version" by this test
// process or by a child of it, the payload records the uid it ran as (see
// tests/tools/fake_java.cc). Needs root (RunningAsRoot); killed when the object dies.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace gleaner::testing {

inline constexpr unsigned kNobody = 65534;

class ForeignRuntime {
 public:
  // Lays the payload out (no process yet). `home` is the value of -Dvorn.home.
  explicit ForeignRuntime(std::string home);
  ~ForeignRuntime();
  ForeignRuntime(const ForeignRuntime&) = delete;
  ForeignRuntime& operator=(const ForeignRuntime&) = delete;

  // Makes the payload hang, after recording its uid, when run with "-version".
  void SleepOnVersion();
  // Writes <folder>/jdk/release (owned by nobody).
  void WriteRelease(const std::string& content);
  // Starts the process; false with error() when the system did not show the payload as its
  // executable, with its command line, within 10 seconds.
  bool Start();

  int pid() const { return pid_; }
  const std::string& error() const { return error_; }
  std::filesystem::path java() const { return dir_.path() / "their/jdk/bin/java"; }
  // The uids the "-version" runs recorded, one per run, in order.
  std::vector<std::string> RanAs() const;

 private:
  void chownToNobody(const std::filesystem::path& path) const;

  TempDir dir_;
  std::string home_;
  int pid_ = -1;
  std::string error_;
};

}  // namespace gleaner::testing
