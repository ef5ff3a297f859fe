#include "threaddump/stack_fingerprints.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace gleaner::threaddump {
namespace {

constexpr const char* kSha256OfNothing = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Threads kept at fixed places, as the dump's map keeps them.
class Threads {
 public:
  // A thread with `lines` as its stack, filled by `fp` from its frame lines.
  JavaThread& Add(StackFingerprints& fp, std::vector<std::string> lines) {
    JavaThread& t = threads_.emplace_back();
    t.Stack = std::move(lines);
    std::vector<std::string_view> frames;
    for (const auto& l : t.Stack) {
      if (IsFrameLine(l)) frames.push_back(l);
    }
    fp.Fill(t, frames);
    return t;
  }

 private:
  std::deque<JavaThread> threads_;
};

TEST(StackFingerprintsTest, DigestOfTheJoinedFrameLines) {
  StackFingerprints fp;
  Threads threads;
  EXPECT_EQ(threads.Add(fp, {}).StackHash, kSha256OfNothing);
  const JavaThread& t =
      threads.Add(fp, {"\tat a.B.c(B.java:1)", "\t- locked <0x1> (a X)", "\tat d.E.f(E.java:2)", "\tat"});
  // printf '\tat a.B.c(B.java:1)\tat d.E.f(E.java:2)' | sha256sum
  EXPECT_EQ(t.StackHash, "07fd1a3882ec4845625b64ab1775d6565333521e63cf84f9d0658c7fc671d6ef");
  EXPECT_EQ(t.StackDepth, 2);
  // The same frames with other monitors: the same fingerprint, taken from the first thread.
  const JavaThread& again = threads.Add(fp, {"\tat a.B.c(B.java:1)", "\tat d.E.f(E.java:2)", "\t- None"});
  EXPECT_EQ(again.StackHash, t.StackHash);
  EXPECT_EQ(threads.Add(fp, {"\t- None"}).StackHash, kSha256OfNothing);
}

// Stacks alike in count, length and first and last lines, differing only inside, more of them
// than are compared under one key: each still gets its own digest, and a repeat the same one.
TEST(StackFingerprintsTest, StacksAlikeButForTheMiddle) {
  StackFingerprints fp;
  Threads threads;
  for (int round = 0; round < 2; ++round) {
    for (char c = 'a'; c < 'm'; ++c) {
      std::string middle = std::string("\tat m") + c;
      const JavaThread& t = threads.Add(fp, {"\tat first", middle, "\tat last"});
      EXPECT_EQ(t.StackHash, Sha256::Hex("\tat first" + middle + "\tat last")) << middle;
    }
  }
  // The same bytes split into other lines: the digest of the same joined text.
  EXPECT_EQ(threads.Add(fp, {"\tat x\tat y"}).StackHash, threads.Add(fp, {"\tat x", "\tat y"}).StackHash);
}

// A thread remembered for its frames that is later overwritten in place (a later thread with the
// same tid): what it holds then is compared, never what it held.
TEST(StackFingerprintsTest, ThreadOverwrittenInPlace) {
  StackFingerprints fp;
  Threads threads;
  JavaThread& slot = threads.Add(fp, {"\tat old"});
  slot = JavaThread();
  slot.Stack = {"\tat new"};  // not filled yet: holds no fingerprint
  EXPECT_EQ(threads.Add(fp, {"\tat old"}).StackHash, Sha256::Hex("\tat old"));
  EXPECT_EQ(threads.Add(fp, {"\tat new"}).StackHash, Sha256::Hex("\tat new"));
}

}  // namespace
}  // namespace gleaner::threaddump
