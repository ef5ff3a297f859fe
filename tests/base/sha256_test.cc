#include "base/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace gleaner {
namespace {

constexpr const char* kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(Sha256Test, KnownDigestsWholeAndInPieces) {
  EXPECT_EQ(Sha256::Hex(""), kEmpty);
  EXPECT_EQ(Sha256::Hex("abc"), kAbc);
  // Pieces that straddle the 64-byte blocks give the digest of the whole.
  std::string text;
  for (int i = 0; i < 1000; ++i) text += std::to_string(i) + ",";
  Sha256 pieces;
  for (size_t at = 0, n = 1; at < text.size(); at += n, n = n % 97 + 1) pieces.Update(text.substr(at, n));
  EXPECT_EQ(pieces.HexDigest(), Sha256::Hex(text));
}

TEST(Sha256Test, ResetStartsANewDigest) {
  Sha256 h;
  h.Update("something else");
  h.Reset();
  h.Update("abc");
  EXPECT_EQ(h.HexDigest(), kAbc);
  h.Reset();
  EXPECT_EQ(h.HexDigest(), kEmpty);
  h.Reset();
  h.Update("a");
  h.Update("bc");
  EXPECT_EQ(h.HexDigest(), kAbc);
}

}  // namespace
}  // namespace gleaner
