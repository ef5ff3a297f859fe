#include "base/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace gleaner::numtext {
namespace {

TEST(NumberTextTest, FixedDecimalsAndSpecialValues) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    int decimals;
    const char* want;
  } cases[] = {
      {12.345, 2, "12.35"},
      {0, 2, "0.00"},
      {100, 2, "100.00"},
      {2.5, 0, "2"},  // half to even, as printf
      {3.5, 0, "4"},
      {-0.4, 0, "-0"},
      {0.05 * 100, 0, "5"},
      {1234567.891, 1, "1234567.9"},
      {std::nan(""), 2, "NaN"},
      {-std::nan(""), 0, "NaN"},
      {kInf, 2, "+Inf"},
      {-kInf, 1, "-Inf"},
      {1.0, -3, "1"},  // decimals out of range are clamped
  };
  for (const auto& c : cases) EXPECT_EQ(Fixed(c.value, c.decimals), c.want) << c.value << " " << c.decimals;
}

}  // namespace
}  // namespace gleaner::numtext
