// Numbers as report text: fixed decimals as printf's "%.Nf" gives them, except that a not-a-number
// reads "NaN" and the infinities "+Inf" and "-Inf" (printf would write "nan" and "inf"). Pure
// functions; thread-safe.
#pragma once

#include <string>

namespace gleaner::numtext {

// `value` with `decimals` digits after the point (0 to 17; "%.0f" rounds to a whole number, half
// to even as printf does), or "NaN", "+Inf", "-Inf". 12.345 with 2 gives "12.35" (in binary
// 12.345 lies just above), 2.5 with 0 gives "2".
std::string Fixed(double value, int decimals);

}  // namespace gleaner::numtext
