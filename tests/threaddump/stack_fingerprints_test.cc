#include "threaddump/stack_fingerprints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gleaner::threaddump {
namespace {

std::string joined(const std::vector<std::string_view>& frames) {
  std::string s;
  for (auto f : frames) s += f;
  return s;
}

TEST(StackFingerprintsTest, DigestOfTheJoinedFrameLines) {
  StackFingerprints fp;
  EXPECT_EQ(fp.Of({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  std::vector<std::string_view> frames = {"\tat a.B.c(B.java:1)", "\tat d.E.f(E.java:2)"};
  // printf '\tat a.B.c(B.java:1)\tat d.E.f(E.java:2)' | sha256sum
  EXPECT_EQ(fp.Of(frames), "07fd1a3882ec4845625b64ab1775d6565333521e63cf84f9d0658c7fc671d6ef");
  EXPECT_EQ(fp.Of(frames), "07fd1a3882ec4845625b64ab1775d6565333521e63cf84f9d0658c7fc671d6ef");
  EXPECT_EQ(fp.Of({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Stacks alike in count, length and first and last lines, differing only inside, more of them
// than are compared under one key: each still gets its own digest, and a repeat the same one.
TEST(StackFingerprintsTest, StacksAlikeButForTheMiddle) {
  std::vector<std::string> middles;
  for (int i = 0; i < 12; ++i) middles.push_back("\tat m" + std::string(1, static_cast<char>('a' + i)));
  StackFingerprints fp;
  for (int round = 0; round < 2; ++round) {
    for (const auto& m : middles) {
      std::vector<std::string_view> frames = {"\tat first", m, "\tat last"};
      EXPECT_EQ(fp.Of(frames), Sha256::Hex(joined(frames))) << m;
    }
  }
  // The same bytes split into other lines: the digest of the same joined text.
  std::vector<std::string_view> one = {"\tat x\tat y"};
  std::vector<std::string_view> two = {"\tat x", "\tat y"};
  EXPECT_EQ(fp.Of(one), fp.Of(two));
}

}  // namespace
}  // namespace gleaner::threaddump
