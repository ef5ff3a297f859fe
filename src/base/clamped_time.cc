#include "base/clamped_time.h"

#include <limits>

namespace gleaner {

std::chrono::system_clock::time_point ClampedTime(int64_t seconds, int64_t nanos) {
  using std::chrono::system_clock;
  using Rep = system_clock::duration::rep;
  constexpr __int128 kPerSecond = system_clock::duration::period::den / system_clock::duration::period::num;
  static_assert(system_clock::duration::period::num == 1);
  // 128 bits hold any 64-bit count of seconds in the clock's unit.
  __int128 ticks =
      static_cast<__int128>(seconds) * kPerSecond + static_cast<__int128>(nanos) * kPerSecond / 1000000000;
  if (ticks > std::numeric_limits<Rep>::max()) return system_clock::time_point::max();
  if (ticks < std::numeric_limits<Rep>::min()) return system_clock::time_point::min();
  return system_clock::time_point(system_clock::duration(static_cast<Rep>(ticks)));
}

}  // namespace gleaner
