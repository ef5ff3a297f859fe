// The program's version: shown in the banner, given to the update service, written in run records.
#pragma once

namespace gleaner {

inline constexpr const char* kVersion = GLEANER_VERSION;

}  // namespace gleaner
