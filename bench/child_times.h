// Processor time of a benchmark's child processes, as the shell's `times` reports it. For the
// benchmarks only.
#pragma once

#include <cstdio>
#include <string>

namespace gleaner::bench {

// The processor seconds (user and system) of the children that `times` reports on its second
// line ("0m1.5s 0m0.2s"); 0 when the text does not hold them.
inline double ChildSeconds(const std::string& times_output) {
  size_t nl = times_output.find('\n');
  if (nl == std::string::npos) return 0;
  double total = 0;
  int minutes = 0;
  double seconds = 0;
  const char* p = times_output.c_str() + nl + 1;
  for (int i = 0; i < 2; ++i) {
    int used = 0;
    if (std::sscanf(p, " %dm%lfs%n", &minutes, &seconds, &used) != 2) return 0;
    total += minutes * 60 + seconds;
    p += used;
  }
  return total;
}

}  // namespace gleaner::bench
