/*
 * One RealEnv per program, built on first call; every caller shares its parts.
 */
#include "testing/test_env.h"

namespace gleaner::testing {

const platform::Env& RealParts() {
  static const platform::RealEnv real;
  return real.env();
}

}  // namespace gleaner::testing
