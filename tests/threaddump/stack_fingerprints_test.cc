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
  // A thread with `lines` as its stack, filled by `fp`.
  JavaThread& Add(StackFingerprints& fp, StackLines lines) {
    JavaThread& t = threads_.emplace_back();
    t.Stack = std::move(lines);
    fp.Fill(t);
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

// The frame lines side by side in the stack or apart, with monitor lines before, between and after
// them: the same joined text and count either way.
TEST(StackFingerprintsTest, FrameTextWithOtherLinesAnywhere) {
  struct Case {
    StackLines stack;
    std::string_view frames;
    int64_t depth;
  };
  const Case kCases[] = {
      {{}, "", 0},
      {{"\t- None"}, "", 0},
      {{"\tat a", "\tat b"}, "\tat a\tat b", 2},
      {{"\t- locked <1>", "\tat a", "\tat b", "\t- None"}, "\tat a\tat b", 2},
      {{"\tat a", "\t- locked <1>", "\tat b", "\t- locked <2>", "\tat c"}, "\tat a\tat b\tat c", 3},
      {{"\tat", "\tat a\r", "\t", "\tat b"}, "\tat a\r\tat b", 2},
  };
  for (const Case& c : kCases) {
    std::string scratch = "left over";
    int64_t depth = -1;
    EXPECT_EQ(FrameText(c.stack, scratch, depth), c.frames) << c.stack.Join("|");
    EXPECT_EQ(depth, c.depth) << c.stack.Join("|");
  }
}

}  // namespace
}  // namespace gleaner::threaddump
