/*
 * Picks the tick spacing for a time axis whose values are seconds since the Unix epoch, read as
 * UTC. ChooseTimeTicks tries each step of kSteps from finest to coarsest. For each step it builds
 * the instants, either fixed multiples of seconds or first-of-month dates from monthInstants, and
 * labels them through FormatTimeLabel in that step's form. It measures the labels with the
 * caller's measure and stops at the first step whose neighbouring labels keep `gap` apart. If none
 * does, the last step tried is returned.
 */
#include "draw/time_axis.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace gleaner::draw {
namespace {

using namespace std::chrono;

// One candidate tick spacing: either a fixed number of seconds or a number of calendar months,
// with the label form to use.
struct Step {
  int64_t seconds;  // 0 for calendar steps
  int months;       // calendar steps: months (12 per year)
  TimeLabel label;
};

// Ordered finest to coarsest; ChooseTimeTicks relies on this order, taking the first step whose
// labels do not crowd.
constexpr Step kSteps[] = {
    {1, 0, TimeLabel::kSecond},   {2, 0, TimeLabel::kSecond},   {5, 0, TimeLabel::kSecond},
    {10, 0, TimeLabel::kSecond},  {15, 0, TimeLabel::kSecond},  {30, 0, TimeLabel::kSecond},
    {60, 0, TimeLabel::kMinute},  {120, 0, TimeLabel::kMinute}, {300, 0, TimeLabel::kMinute},
    {600, 0, TimeLabel::kMinute}, {900, 0, TimeLabel::kMinute}, {1800, 0, TimeLabel::kMinute},
    {3600, 0, TimeLabel::kHour},  {7200, 0, TimeLabel::kHour},  {10800, 0, TimeLabel::kHour},
    {21600, 0, TimeLabel::kHour}, {43200, 0, TimeLabel::kHour}, {86400, 0, TimeLabel::kDay},
    {172800, 0, TimeLabel::kDay}, {604800, 0, TimeLabel::kDay}, {1209600, 0, TimeLabel::kDay},
    {0, 1, TimeLabel::kMonth},    {0, 2, TimeLabel::kMonth},    {0, 3, TimeLabel::kMonth},
    {0, 6, TimeLabel::kMonth},    {0, 12, TimeLabel::kYear},    {0, 24, TimeLabel::kYear},
    {0, 60, TimeLabel::kYear},    {0, 120, TimeLabel::kYear},   {0, 600, TimeLabel::kYear},
};

// More ticks than this are never useful on an axis and are not generated.
constexpr double kMaxTicks = 400;

// floor sends fractional times down, so -0.5 becomes -1, the second before the epoch.
sys_seconds toTime(double t) { return sys_seconds(seconds(static_cast<int64_t>(std::floor(t)))); }

// The instants of a calendar step from the first of the month at or after `min`.
std::vector<double> monthInstants(double min, double max, int months) {
  std::vector<double> out;
  year_month_day first{floor<days>(toTime(min))};
  year_month ym{first.year(), first.month()};
  // Align to a multiple of the step counted from January of year 0.
  int index = static_cast<int>(ym.year()) * 12 + static_cast<int>(static_cast<unsigned>(ym.month())) - 1;
  // Rounds the month index up to a multiple of the step. For March 2024 with 3 months, 24290
  // becomes 24291, April, so quarters fall in January, April, July and October.
  index = (index + months - 1) / months * months;
  for (;; index += months) {
    year_month_day d{year(index / 12), month(static_cast<unsigned>(index % 12 + 1)), day(1)};
    double t = static_cast<double>(sys_seconds(sys_days(d)).time_since_epoch().count());
    // The first aligned month can begin before `min` when `min` is mid-month.
    if (t < min) continue;
    if (t > max || out.size() > kMaxTicks) break;
    out.push_back(t);
  }
  return out;
}

std::vector<double> instants(double min, double max, const Step& step) {
  if (step.months > 0) return monthInstants(min, max, step.months);
  std::vector<double> out;
  double s = static_cast<double>(step.seconds);
  // Ticks are multiples of the step counted from the epoch; for example, min 100 with a 60 s step
  // gives 120, 180 and so on.
  for (double t = std::ceil(min / s) * s; t <= max; t += s) out.push_back(t);
  return out;
}

}  // namespace

std::string FormatTimeLabel(double t, TimeLabel form) {
  if (!std::isfinite(t)) return "";
  sys_seconds s = toTime(t);
  sys_days day_start = floor<days>(s);
  year_month_day ymd{day_start};
  hh_mm_ss hms{s - day_start};
  unsigned month = static_cast<unsigned>(ymd.month()), mday = static_cast<unsigned>(ymd.day());
  int year = static_cast<int>(ymd.year());
  auto hour24 = hms.hours().count();
  // 12-hour clock: hour 0 shows as 12 AM and hour 13 as 1 PM.
  auto hour12 = hour24 % 12 == 0 ? 12 : hour24 % 12;
  const char* half = hour24 < 12 ? "AM" : "PM";
  switch (form) {
    case TimeLabel::kSecond:
      // For example, March 5 at 13:07:09 becomes "03-05 1:07:09PM".
      return fmt::format("{:02}-{:02} {}:{:02}:{:02}{}", month, mday, hour12, hms.minutes().count(),
                         hms.seconds().count(), half);
    case TimeLabel::kMinute:
      return fmt::format("{:02}-{:02} {}:{:02}{}", month, mday, hour12, hms.minutes().count(), half);
    case TimeLabel::kHour:
      return fmt::format("{:02}-{:02} {}{}", month, mday, hour12, half);
    case TimeLabel::kDay:
      return fmt::format("{:02}-{:02}", month, mday);
    case TimeLabel::kMonth:
      return fmt::format("{}-{:02}", year, month);
    case TimeLabel::kYear:
      return fmt::format("{}", year);
  }
  return "";
}

std::vector<TimeTick> ChooseTimeTicks(double min, double max, double pixels, const TextMeasure& width,
                                      double gap) {
  // `!(pixels > 0)` also rejects NaN.
  if (!std::isfinite(min) || !std::isfinite(max) || max <= min || !(pixels > 0)) return {};
  const double scale = pixels / (max - min);
  std::vector<TimeTick> best;
  for (const Step& step : kSteps) {
    // A month is counted as 28 days, so this estimate of the tick count errs high when deciding to
    // skip a step.
    double approx = step.seconds > 0 ? static_cast<double>(step.seconds) : step.months * 28.0 * 86400;
    if ((max - min) / approx > kMaxTicks) continue;
    std::vector<TimeTick> ticks;
    for (double t : instants(min, max, step)) {
      TimeTick tick;
      tick.t = t;
      tick.pos = (t - min) * scale;
      tick.label = FormatTimeLabel(t, step.label);
      tick.width = width(tick.label);
      ticks.push_back(std::move(tick));
    }
    bool apart = true;
    for (size_t i = 1; i < ticks.size() && apart; ++i) {
      double room = ticks[i].pos - ticks[i - 1].pos;
      // Labels are centred on their ticks, so each needs half the sum of both widths plus `gap`;
      // widths 40 and 60 with gap 8 need 58 pixels.
      apart = room >= (ticks[i].width + ticks[i - 1].width) / 2 + gap;
    }
    // Kept even when crowded, so that the coarsest step tried is returned when no step spaces its
    // labels apart.
    best = std::move(ticks);
    if (apart) break;
  }
  return best;
}

}  // namespace gleaner::draw
