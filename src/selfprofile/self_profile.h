// The tool's profiling of itself, for its developers (hidden global flag --prof): with the mode
// "cpu" a sampling CPU profile of the process goes into "cpu<suffix>.pprof" in the current folder,
// with "mem" the heap profile of the sampled allocations still live goes into "mem<suffix>.pprof"
// when the period stops; any other mode does nothing. Everything is logged at debug level with
// lines beginning "profile:". The files are in gperftools' own CPU and heap profile formats, which
// pprof reads, and readable by the tool's account alone (0600). In a build without gperftools the
// files are still created, and stay empty.
//
// The process has one CPU profiler: while a CPU period runs, a second one cannot start (its file
// stays empty), and stopping any CPU period ends whichever CPU profile runs. Heap periods do not
// interfere: each stop writes the profile of everything sampled since the process began. The heap
// is sampled at the interval the allocator read when the process started: PrepareHeapSampling
// starts the program again with the interval that --prof mem needs.
//
// A period is started and stopped on one thread (the command's or the collector's); a pprofile
// belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace gleaner::selfprofile {

inline constexpr std::string_view kCpuMode = "cpu";
inline constexpr std::string_view kMemMode = "mem";

// The stopper of one profiling period. Move-only; a stopper that was not stopped stops when it
// dies, so a period ends when its owner's scope does.
class pprofile {
 public:
  pprofile();  // stops nothing
  ~pprofile();
  pprofile(pprofile&& other) noexcept;
  pprofile& operator=(pprofile&& other) noexcept;
  pprofile(const pprofile&) = delete;
  pprofile& operator=(const pprofile&) = delete;

  // Ends the period and closes its file. Does nothing the second time, nor for a stopper made
  // for a mode other than "cpu" and "mem".
  void Stop();

 private:
  struct Period;
  explicit pprofile(std::unique_ptr<Period> period);
  friend Result<pprofile> startProfiling(std::string_view mode, std::string_view suffix);

  std::unique_ptr<Period> period_;
};

// Starts a profiling period in `mode` ("cpu" or "mem"; anything else creates and logs nothing)
// into the file named from the mode, `suffix` and ".pprof" in the current folder. A profile that
// cannot be started is logged at debug level and its file stays empty. Error: a file that cannot
// be created, "profile: could not create cpu profile "<path>": <error>" (or "memory profile"),
// for the command to end with.
[[nodiscard]] Result<pprofile> startProfiling(std::string_view mode, std::string_view suffix);

// The profiling of a whole interactive run: logs "CPU profile activated." or "Memory profile
// activated." at debug level and starts the period as startProfiling(mode, "") does. The period
// ends when the command returns, also after Ctrl-C. Other modes: nothing.
[[nodiscard]] Result<pprofile> startInteractiveProfiling(std::string_view mode);

// The heap sampling interval in bytes that --prof mem asks for: one sample per 4096 bytes for the
// interactive command, per 512 KiB (524288) for the others.
int64_t HeapSamplingFor(std::string_view command_name);

// Before the command line `argv` (the program's, its name first) runs the command `command_name`
// in `mode`: with "mem", in a build with the profilers, and when TCMALLOC_SAMPLE_PARAMETER is not
// set (a value the user set is kept), starts the program again in place of this process with
// TCMALLOC_SAMPLE_PARAMETER set to HeapSamplingFor(command_name), since the allocator reads it
// only when the process starts. Returns when nothing needs to be done, or with the error of a
// start that failed (the profiles then hold no samples).
Status PrepareHeapSampling(std::string_view mode, std::string_view command_name,
                           const std::vector<std::string>& argv);

}  // namespace gleaner::selfprofile
