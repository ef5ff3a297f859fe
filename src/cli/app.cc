#include "cli/app.h"

#include <cstdio>

namespace gleaner::cli {

// Placeholder until the command tree lands.
int Main(int, char**) {
  std::printf("gleaner v%s\n", GLEANER_VERSION);
  return 0;
}

}  // namespace gleaner::cli
