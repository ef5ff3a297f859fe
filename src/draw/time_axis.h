// Ticks of a time axis: round wall-clock steps (seconds, minutes, hours, days, months, years)
// chosen so that their labels never overlap, and the label texts ("05-14 3PM"). Times are seconds
// since 1970 of a wall-clock reading that is already in the zone to show, so they are formatted
// with UTC rules and never converted again. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "draw/text_wrap.h"

namespace gleaner::draw {

// How precise the labels of a step are.
enum class TimeLabel {
  kSecond,  // "05-14 3:05:30PM"
  kMinute,  // "05-14 3:05PM"
  kHour,    // "05-14 3PM"
  kDay,     // "05-14"
  kMonth,   // "2026-05"
  kYear,    // "2026"
};

// `t` (whole seconds, rounded down) as `form` shows it, with UTC rules: month and day with two
// digits, the hour 1 to 12 without a leading zero, AM or PM.
std::string FormatTimeLabel(double t, TimeLabel form);

struct TimeTick {
  double t = 0;    // seconds since 1970
  double pos = 0;  // pixels from the start of the axis
  std::string label;
  double width = 0;  // of the label, by the measure
};

// Ticks on the round instants of the finest step whose labels, centred on their ticks, keep at
// least `gap` pixels apart on an axis `pixels` long showing [min, max]. Steps: 1, 2, 5, 10, 15, 30
// seconds; 1, 2, 5, 10, 15, 30 minutes; 1, 2, 3, 6, 12 hours; 1, 2, 7, 14 days; 1, 2, 3, 6 months;
// whole years. Ticks lie on multiples of the step counted from midnight (from the first of the
// month, of the year). Empty when max <= min or either is not finite.
std::vector<TimeTick> ChooseTimeTicks(double min, double max, double pixels, const TextMeasure& width,
                                      double gap);

}  // namespace gleaner::draw
