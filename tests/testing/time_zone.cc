/*
 * Saves TZ on construction and sets it with setenv and tzset. On destruction it puts back the
 * saved value, or removes TZ when there was none.
 */
#include "testing/time_zone.h"

#include <cstdlib>
#include <ctime>

namespace gleaner::testing {

ScopedTimeZone::ScopedTimeZone(const std::string& tz) {
  if (const char* old = std::getenv("TZ")) saved_ = old;
  Set(tz);
}

void ScopedTimeZone::Set(const std::string& tz) {
  ::setenv("TZ", tz.c_str(), 1);
  ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (saved_) {
    ::setenv("TZ", saved_->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace gleaner::testing
