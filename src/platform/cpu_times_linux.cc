#include <unistd.h>

#include <mutex>
#include <sstream>

#include "base/strings.h"
#include "platform/cpu_times.h"
#include "platform/system.h"

namespace gleaner::platform {
namespace {

uint64_t nanosPerTick() {
  static const uint64_t ns = [] {
    long hz = sysconf(_SC_CLK_TCK);
    return static_cast<uint64_t>(1'000'000'000 / (hz > 0 ? hz : 100));
  }();
  return ns;
}

// utime+stime (fields 14 and 15) of a stat line, in nanoseconds. The command name (field 2) is in
// parentheses and may hold spaces and parentheses itself, so fields are counted after the last ')'.
Result<uint64_t> statCPUTime(const std::string& text, const std::string& path) {
  auto close = text.rfind(')');
  if (close == std::string::npos) return Status::Errorf("parse {}: no command name", path);
  std::istringstream in(text.substr(close + 1));
  std::string field;
  uint64_t utime = 0, stime = 0;
  // Fields after the name start at 3 (state); utime is the 12th of them, stime the 13th.
  for (int i = 3; i <= 15; ++i) {
    if (!(in >> field)) return Status::Errorf("parse {}: too few fields", path);
    if (i == 14 || i == 15) {
      auto v = strings::ParseInt(field);
      if (!v || *v < 0) return Status::Errorf("parse {}: bad CPU time \"{}\"", path, field);
      (i == 14 ? utime : stime) = static_cast<uint64_t>(*v);
    }
  }
  return (utime + stime) * nanosPerTick();
}

// Reads through a LinuxSystem on the same tree, which owns the file access.
class LinuxCPUTimes : public CPUTimes {
 public:
  explicit LinuxCPUTimes(std::string root) : proc_(NewLinuxSystem(std::move(root))) {}

  Result<uint64_t> ProcessTime(int pid) override {
    std::string path = std::to_string(pid) + "/stat";
    auto text = proc_->ProcFile(path);
    if (!text.ok()) return text.status();
    return statCPUTime(*text, path);
  }

  Result<uint64_t> ThreadTime(int pid, int64_t tid) override {
    std::string dir = std::to_string(pid) + "/task/" + std::to_string(tid) + "/";
    // schedstat: run time on the CPU (ns), wait time (ns), time slices. It exists only with
    // scheduler statistics compiled in; stat's tick counts are the coarser fallback.
    auto sched = proc_->ProcFile(dir + "schedstat");
    if (sched.ok()) {
      std::istringstream in(*sched);
      std::string first;
      in >> first;
      auto ns = strings::ParseInt(first);
      if (ns && *ns >= 0) return static_cast<uint64_t>(*ns);
    }
    auto stat = proc_->ProcFile(dir + "stat");
    if (!stat.ok()) return stat.status();
    return statCPUTime(*stat, dir + "stat");
  }

 private:
  std::unique_ptr<System> proc_;
};

}  // namespace

std::unique_ptr<CPUTimes> NewLinuxCPUTimes(std::string proc_root) {
  return std::make_unique<LinuxCPUTimes>(std::move(proc_root));
}

}  // namespace gleaner::platform
