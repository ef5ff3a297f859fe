// The tool's profiling of itself, for its developers (hidden global flag --prof): with the mode
// "cpu" a sampling CPU profile of the process goes into "cpu<suffix>.pprof" in the current folder,
// with "mem" the heap profile of the sampled allocations still live goes into "mem<suffix>.pprof"
// when the period stops; any other mode does nothing. Everything is logged at debug level with
// lines beginning "profile:". The files are in gperftools' own CPU and heap profile formats, which
// pprof reads. In a build without gperftools the files are still created, and stay empty.
//
// The process has one CPU profiler: while a CPU period runs, a second one cannot start (its file
// stays empty), and stopping any CPU period ends whichever CPU profile runs. Heap periods do not
// interfere: each stop writes the profile of everything sampled since the process began.
//
// A period is started and stopped on one thread (the command's or the collector's); a pprofile
// belongs to one thread at a time.
#pragma once

#include <memory>
#include <string_view>

namespace gleaner::selfprofile {

inline constexpr std::string_view kCpuMode = "cpu";
inline constexpr std::string_view kMemMode = "mem";

// The stopper of one profiling period. Move-only; a stopper that was not stopped stops when it
// dies, so a period ends when its owner's scope does (a process ended by a fatal record does not
// stop it).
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
  friend pprofile startProfiling(std::string_view mode, std::string_view suffix);
  friend pprofile startInteractiveProfiling(std::string_view mode);

  std::unique_ptr<Period> period_;
};

// Starts a profiling period in `mode` ("cpu" or "mem"; anything else creates and logs nothing)
// into the file named from the mode, `suffix` and ".pprof" in the current folder. Never fails
// towards the caller: a profile that cannot be started is logged at debug level and its file stays
// empty; a file that cannot be created ends the process with the fatal record "profile: could not
// create cpu profile "<path>": <error>" (or "memory profile"), as a command-line error would.
[[nodiscard]] pprofile startProfiling(std::string_view mode, std::string_view suffix);

// The profiling of a whole interactive run: logs "CPU profile activated." or "Memory profile
// activated." at debug level and starts the period as startProfiling(mode, "") does. While it
// runs, Ctrl-C (SIGINT) stops the profile and ends the process with exit status 0; the interrupt
// is handled on a watcher thread that the period owns and ends when it stops. Other modes: nothing.
[[nodiscard]] pprofile startInteractiveProfiling(std::string_view mode);

}  // namespace gleaner::selfprofile
