/*
 * umask returns the previous mask, which the constructor keeps and the destructor restores.
 */
#include "testing/umask.h"

#include <sys/stat.h>

namespace gleaner::testing {

ScopedUmask::ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}

ScopedUmask::~ScopedUmask() { ::umask(saved_); }

}  // namespace gleaner::testing
