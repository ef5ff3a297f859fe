/*
 * Owns one real implementation of each platform part, and env_ points at them for the lifetime of
 * RealEnv.
 */
#include "platform/env.h"

namespace gleaner::platform {

RealEnv::RealEnv()
    : system_(NewLinuxSystem()),
      runner_(NewPosixCommandRunner()),
      network_(NewLinuxNetwork()),
      cpu_times_(NewLinuxCPUTimes()),
      clock_(NewSystemClock()),
      terminal_(NewConsoleTerminal()) {
  env_ = Env{system_.get(), runner_.get(), network_.get(), cpu_times_.get(), clock_.get(), terminal_.get()};
}

}  // namespace gleaner::platform
