// Whether the build under test carries gperftools: the sanitizer builds leave it out, and their
// profiles stay empty.
#pragma once

namespace gleaner::testing {

#if GLEANER_HAVE_GPERFTOOLS
inline constexpr bool kProfilers = true;
#else
inline constexpr bool kProfilers = false;
#endif
inline constexpr char kNoProfilers[] =
    "this build carries no gperftools (the sanitizer builds): profiling is not available, the "
    "profiles stay empty";

}  // namespace gleaner::testing
