/*
 * Checks that FormatTimeLabel writes times as wall-clock readings in forms from year to second
 * whatever the local zone. It also checks that ChooseTimeTicks picks the finest round step whose
 * labels, measured by the width callback, fit the pixels with the given gap, places ticks linearly
 * and gives none for invalid ranges.
 */
#include "draw/time_axis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace gleaner::draw {
namespace {

// 2026-05-14 15:00:00 as a wall-clock reading.
constexpr double kT0 = 1778770800;

// Five pixels per character, roughly the axis font.
double fivePerChar(std::string_view text) { return 5.0 * static_cast<double>(text.size()); }

TEST(TimeAxisTest, LabelsReadAsTheWallClockWhateverTheLocalZone) {
  // TZ is set to a zone off UTC and put back at the end; the checks use EXPECT, not ASSERT, so the
  // restore always runs.
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "America/New_York", 1);
  struct Case {
    double t;
    TimeLabel form;
    const char* want;
  } cases[] = {
      {kT0, TimeLabel::kHour, "05-14 3PM"},
      {kT0 + 5 * 60, TimeLabel::kMinute, "05-14 3:05PM"},
      {kT0 + 5 * 60 + 30, TimeLabel::kSecond, "05-14 3:05:30PM"},
      {kT0 - 15 * 3600, TimeLabel::kHour, "05-14 12AM"},  // midnight
      {kT0 - 3 * 3600, TimeLabel::kHour, "05-14 12PM"},   // noon
      {kT0 - 4 * 3600 + 59, TimeLabel::kMinute, "05-14 11:00AM"},
      {kT0, TimeLabel::kDay, "05-14"},
      {kT0, TimeLabel::kMonth, "2026-05"},
      {kT0, TimeLabel::kYear, "2026"},
      {kT0 + 0.9, TimeLabel::kSecond, "05-14 3:00:00PM"},  // fractions are cut
      {0, TimeLabel::kMinute, "01-01 12:00AM"},
  };
  // Midnight reads 12AM, noon reads 12PM, and 11:00:59 in minute form reads 11:00, so parts finer
  // than the form are cut, not rounded.
  for (const auto& c : cases) EXPECT_EQ(FormatTimeLabel(c.t, c.form), c.want) << c.t;
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
}

TEST(TimeAxisTest, ChoosesTheFinestRoundStepWhoseLabelsFit) {
  struct Case {
    double span;  // seconds from kT0
    double pixels;
    double step;  // the wanted step in seconds
    const char* first_label;
  } cases[] = {
      {3, 1000, 1, "05-14 3:00:00PM"},   {60, 1000, 10, "05-14 3:00:00PM"},
      {3600, 1000, 300, "05-14 3:00PM"}, {12 * 3600, 700, 7200, "05-14 4PM"},  // even hours
      {3 * 86400, 1200, 21600, ""},      {60 * 86400, 1000, 7 * 86400, "05-14"},
  };
  for (const auto& c : cases) {
    auto ticks = ChooseTimeTicks(kT0, kT0 + c.span, c.pixels, fivePerChar, 16);
    ASSERT_GE(ticks.size(), 2u) << c.span;
    EXPECT_DOUBLE_EQ(ticks[1].t - ticks[0].t, c.step) << c.span;
    // Ticks are exact multiples of the step counted from zero, so the 12-hour span at 700 pixels
    // starts at 4PM: 7200-second steps fall on even hours.
    for (const auto& t : ticks) EXPECT_EQ(std::fmod(t.t, c.step), 0) << c.span << " " << t.label;
    if (c.step < 21600) {
      EXPECT_EQ(ticks[0].label, c.first_label) << c.span;
    }
  }
}

TEST(TimeAxisTest, LabelsNeverOverlapAndTicksStayInRange) {
  for (double span : {1.0, 7.0, 59.0, 61.0, 599.0, 3599.0, 3601.0, 7 * 3600.0, 86399.0, 3 * 86400.0,
                      40 * 86400.0, 400 * 86400.0, 3000 * 86400.0}) {
    for (double pixels : {300.0, 790.0, 1000.0}) {
      auto ticks = ChooseTimeTicks(kT0 + 17, kT0 + 17 + span, pixels, fivePerChar, 16);
      for (size_t i = 0; i < ticks.size(); ++i) {
        EXPECT_GE(ticks[i].t, kT0 + 17);
        EXPECT_LE(ticks[i].t, kT0 + 17 + span);
        // The start is 17 s off a round time; pos is linear, so a tick half way through the span
        // sits at half the pixels.
        EXPECT_NEAR(ticks[i].pos, (ticks[i].t - kT0 - 17) / span * pixels, 1e-6);
        if (i > 0) {
          // Neighbouring centres lie at least the two half widths plus the 16-pixel gap apart.
          EXPECT_GE(ticks[i].pos - ticks[i - 1].pos, (ticks[i].width + ticks[i - 1].width) / 2 + 16)
              << span << " " << pixels << " " << ticks[i].label;
        }
      }
    }
  }
}

TEST(TimeAxisTest, MonthStepsLandOnTheFirstOfTheMonth) {
  auto ticks = ChooseTimeTicks(kT0, kT0 + 400 * 86400, 600, fivePerChar, 16);
  ASSERT_GE(ticks.size(), 2u);
  for (const auto& t : ticks) {
    EXPECT_EQ(t.label.size(), 7u) << t.label;  // "2026-06"
    // Dropping the month's two digits leaves the day and time, which must be the first of the
    // month at midnight.
    EXPECT_EQ(FormatTimeLabel(t.t, TimeLabel::kSecond).substr(2), "-01 12:00:00AM") << t.label;
  }
}

TEST(TimeAxisTest, EmptyOrInvalidRangesGiveNoTicks) {
  EXPECT_TRUE(ChooseTimeTicks(kT0, kT0, 500, fivePerChar, 16).empty());
  EXPECT_TRUE(ChooseTimeTicks(kT0, kT0 - 5, 500, fivePerChar, 16).empty());
  EXPECT_TRUE(ChooseTimeTicks(std::nan(""), kT0, 500, fivePerChar, 16).empty());
  EXPECT_TRUE(ChooseTimeTicks(kT0, kT0 + 10, 0, fivePerChar, 16).empty());
}

}  // namespace
}  // namespace gleaner::draw
