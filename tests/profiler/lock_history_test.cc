// Lock chains and deadlocks followed over the samples of a profile.
#include "profiler/lock_history.h"

#include <gtest/gtest.h>

#include "base/strings.h"
#include "testing/sample_report.h"

namespace gleaner::profiler {
namespace {

using namespace std::chrono_literals;
using testing::SampleThread;

// A running thread that holds 0xa, with a CPU share that is optional; nullopt stands for a sample
// without one.
SampleThread holder(std::optional<double> share = 12.5) {
  return {"holder",   1,
          "RUNNABLE", {"app.Store.flush(Store.java:1)"},
          share,      {"- locked <0xa> (a java.lang.Object)"}};
}
// A blocked thread waiting on 0xa, so it forms a chain to holder; the id keeps separate waiters
// distinct.
SampleThread waiter(int64_t id = 2) {
  return {"waiter " + std::to_string(id),  id,  "BLOCKED",
          {"app.Store.put(Store.java:2)"}, 0.0, {"- waiting to lock <0xa> (a java.lang.Object)"}};
}
// A two-thread deadlock on 0xb and 0xc.
std::vector<SampleThread> deadlocked() {
  return {{"left",
           5,
           "BLOCKED",
           {"app.A.run(A.java:1)"},
           0.0,
           {"- waiting to lock <0xb> (a A)", "- locked <0xc> (a C)"}},
          {"right",
           6,
           "BLOCKED",
           {"app.B.run(B.java:1)"},
           0.0,
           {"- waiting to lock <0xc> (a C)", "- locked <0xb> (a A)"}}};
}
// Joins two thread lists into one sample.
testing::Sample with(std::vector<SampleThread> a, const std::vector<SampleThread>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(LockHistoryTest, ChainsSeenMoreThanOnceWithTheirLongestRun) {
  // Six samples: waiter 2's chain to holder appears in samples 0 to 2 and 4 to 5, the deadlock in
  // 1 to 3, and waiter 3's chain only in 2.
  auto rep = testing::MakeReport({
      {holder(10), waiter()},
      with({holder(20), waiter()}, deadlocked()),
      with({holder(30), waiter(), waiter(3)}, deadlocked()),  // a second waiter, once only
      with({holder()}, deadlocked()),                         // the chain is gone for a sample
      {holder(40), waiter()},
      {holder(std::nullopt), waiter()},  // no share for the head here
  });
  auto chains = RecurringLockChains(*rep);
  // The default minimum keeps the runs of three and drops waiter 3's run of one.
  ASSERT_EQ(chains.size(), 2u);  // not the second waiter's chain, seen once
  EXPECT_TRUE(chains[0].deadlock);
  // A deadlock cycle lists its first thread again at the end.
  EXPECT_EQ(chains[0].threads, (std::vector<std::string>{"left", "right", "left"}));
  EXPECT_EQ(chains[0].samples, 3);
  EXPECT_EQ(chains[0].run_samples, 3);
  // longest spans the run from its first to its last sample time: two seconds for samples 1 to 3.
  EXPECT_EQ(chains[0].longest, 2s);
  EXPECT_EQ(chains[0].run_first, testing::SampleTimeOf(1));
  EXPECT_EQ(chains[0].run_last, testing::SampleTimeOf(3));

  const RecurringLockChain& c = chains[1];
  EXPECT_FALSE(c.deadlock);
  EXPECT_EQ(c.threads, (std::vector<std::string>{"waiter 2", "holder"}));
  EXPECT_EQ(c.samples, 5);
  EXPECT_EQ(c.run_samples, 3);  // samples 0 to 2; then 4 to 5
  EXPECT_EQ(c.longest, 2s);
  EXPECT_EQ(c.run_first, testing::SampleTimeOf(0));
  EXPECT_EQ(c.run_last, testing::SampleTimeOf(2));
  EXPECT_EQ(c.head_state, "RUNNABLE");
  // Sample 3 lacks the chain, so its 12.5 is left out, while the missing share in sample 5 still
  // counts as a sample: 100 / 5 = 20.
  EXPECT_DOUBLE_EQ(c.head_cpu, (10 + 20 + 30 + 40) / 5.0);

  // Each line gives the longest run, its times and the total number of samples; only the plain
  // chain adds the head's state and CPU share.
  EXPECT_EQ(FormatRecurringLockChains(chains),
            "Lock chains that held through consecutive samples:\n"
            "  Deadlock for at least 2s (3 samples in a row from 09:00:01 to 09:00:03; seen in 3 samples): "
            "\"left\" -> \"right\" -> \"left\"\n"
            "  Chain for at least 2s (3 samples in a row from 09:00:00 to 09:00:02; seen in 5 samples): "
            "\"waiter 2\" -> \"holder\" (head RUNNABLE, CPU 20.0%)\n");
  // A limit of 1 prints the first chain and counts the rest.
  EXPECT_TRUE(strings::EndsWith(FormatRecurringLockChains(chains, 1), "\"left\"\n  ... and 1 more.\n"));
  // The second argument is the minimum length of the longest run: 3 keeps both runs of three, and
  // 4 drops them.
  EXPECT_EQ(RecurringLockChains(*rep, 3).size(), 2u);
  EXPECT_EQ(RecurringLockChains(*rep, 4).size(), 0u);
}

TEST(LockHistoryTest, ChainsThatComeAndGoDoNotCount) {
  // The chain is present in samples 0 and 2 with a gap between them, so its longest run is a
  // single sample.
  auto rep = testing::MakeReport({{holder(), waiter()}, {holder()}, {holder(), waiter()}});
  auto chains = RecurringLockChains(*rep);
  EXPECT_TRUE(chains.empty());
  EXPECT_EQ(FormatRecurringLockChains(chains), "No lock chain held through consecutive samples.\n");
  // A minimum of 1 keeps the chain, and samples counts both of its appearances.
  ASSERT_EQ(RecurringLockChains(*rep, 1).size(), 1u);
  EXPECT_EQ(RecurringLockChains(*rep, 1)[0].samples, 2);
}

}  // namespace
}  // namespace gleaner::profiler
