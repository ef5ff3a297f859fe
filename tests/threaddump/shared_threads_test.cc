#include "threaddump/shared_threads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gleaner::threaddump {
namespace {

// Bodies of one length that differ only between the parts the hash reads share a hash: the memo
// keeps a few of them and finds each by comparing whole bodies, never another one's thread.
TEST(ThreadMemoTest, BodiesTheHashCannotTellApartAreComparedWholeAndBounded) {
  ThreadMemo memo(64 << 20);
  std::vector<std::string> bodies;
  std::vector<SharedThread> threads;
  for (int i = 0; i < 12; ++i) {
    std::string body(1000, 'x');
    body[100] = static_cast<char>('a' + i);
    bodies.push_back(body);
    auto t = std::make_shared<JavaThread>();
    t->Name = "t" + std::to_string(i);
    threads.push_back(t);
    memo.Add("key", bodies.back(), t);
  }
  size_t found = 0;
  for (int i = 0; i < 12; ++i) {
    SharedThread t = memo.Find("key", bodies[i]);
    if (t) {
      EXPECT_EQ(t, threads[i]) << i;
      ++found;
    }
  }
  EXPECT_GE(found, 1u);
  EXPECT_LT(found, 12u);
  EXPECT_EQ(memo.Find("other key", bodies[0]), nullptr);
  EXPECT_EQ(memo.Find("key", std::string(1000, 'x')), nullptr);
}

TEST(ThreadMemoTest, StoresNoMoreThanItsBytes) {
  ThreadMemo memo(4096);
  std::string body(1500, 'b');
  for (int i = 0; i < 10; ++i) memo.Add("k" + std::to_string(i), body, std::make_shared<JavaThread>());
  int found = 0;
  for (int i = 0; i < 10; ++i) found += memo.Find("k" + std::to_string(i), body) != nullptr;
  EXPECT_GE(found, 1);
  EXPECT_LE(found, 2);
}

}  // namespace
}  // namespace gleaner::threaddump
