// The names shown beside thread ids: each id's most frequent name over a profile.
#include "report/thread_names.h"

#include <gtest/gtest.h>

#include "report/profile_fixture.h"

namespace gleaner::report {
namespace {

using namespace std::chrono_literals;
using testing::ProfileFixture;

TEST(ThreadNamesTest, EachIdGoesByItsMostFrequentName) {
  ProfileFixture f;
  // Thread 7 takes work under another name for one sample; thread 8 is renamed halfway, and of two
  // names seen equally often the later one is shown; thread 9 keeps its name.
  const char* names7[] = {"idle-7", "busy-7", "idle-7", "idle-7"};
  const char* names8[] = {"old-8", "old-8", "new-8", "new-8"};
  for (int i = 0; i < 4; ++i) {
    f.Sample(std::chrono::seconds(i), 10, {{7, names7[i], 1}, {8, names8[i], 1}, {9, "main", 1}});
  }
  ThreadNames names = NameThreads(*f.Finish());
  EXPECT_EQ(names.by_id,
            (std::map<std::string, std::string>{{"7", "idle-7"}, {"8", "new-8"}, {"9", "main"}}));
  EXPECT_EQ(names.by_tid, (std::map<std::string, std::string>{{"0x0000000000000007", "idle-7"},
                                                              {"0x0000000000000008", "new-8"},
                                                              {"0x0000000000000009", "main"}}));
}

}  // namespace
}  // namespace gleaner::report
