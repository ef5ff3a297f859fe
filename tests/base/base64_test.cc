#include "base/base64.h"

#include <gtest/gtest.h>

namespace gleaner::base64 {
namespace {

TEST(Base64Test, RoundTripsTheStandardVectors) {
  struct Case {
    std::string plain;
    const char* encoded;
  };
  const Case kCases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\x00", 3), "+/8A"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Encode(c.plain), c.encoded);
    auto back = Decode(c.encoded);
    ASSERT_TRUE(back.has_value()) << c.encoded;
    EXPECT_EQ(*back, c.plain);
  }
  std::string big(10 << 20, 'x');
  big[12345] = '\x80';
  EXPECT_EQ(Decode(Encode(big)), big);
}

TEST(Base64Test, RefusesWhatIsNotPaddedStandardBase64) {
  for (const char* bad : {"Zg", "Zg=", "Zm9v\n", "Z m9", "Zg=A", "=Zg=", "-_8A", "Zm9v====", "Z==="}) {
    EXPECT_FALSE(Decode(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace gleaner::base64
