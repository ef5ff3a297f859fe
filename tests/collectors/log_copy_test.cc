/*
 * Checks PlanLogCopy, which takes log sizes newest first, a total byte budget and a per-file cap,
 * and returns how many bytes to copy of each file. Each case states the exact plan. Every case is
 * also held to two rules: the plan sums to at most the budget, and no entry exceeds its file's
 * size or the cap.
 */
#include "collectors/log_copy.h"

#include <gtest/gtest.h>

#include <numeric>

namespace gleaner::collectors {
namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * kKiB;

TEST(PlanLogCopyTest, NewestFirstWithinTheBudget) {
  struct Case {
    const char* name;
    std::vector<uint64_t> sizes;  // newest first
    uint64_t budget, max_file;
    // Bytes to copy of each file, in the order of sizes; 0 means the file is skipped. In the
    // rotated case, the first 600 KiB file fits whole and leaves 1024 - 600 = 424 KiB for the
    // next.
    std::vector<uint64_t> want;
  } cases[] = {
      {"nothing to copy", {}, kMiB, kMiB, {}},
      {"all fit", {10, 20, 30}, 60, 100, {10, 20, 30}},
      {"no budget left", {10, 20}, 0, 100, {0, 0}},
      {"equal rotated files: one whole, the next cut",
       {600 * kKiB, 600 * kKiB, 600 * kKiB, 600 * kKiB},
       kMiB,
       kMiB,
       {600 * kKiB, 424 * kKiB, 0, 0}},
      {"a large current log does not crowd out a small recent one",
       {3000 * kKiB, kKiB},
       kMiB,
       10 * kMiB,
       {1023 * kKiB, kKiB}},
      {"small logs after a large one take at most half of what was left",
       {200, 30, 30, 30},
       100,
       1000,
       {70, 30, 0, 0}},
      {"nor do the small ones crowd out the current log",
       {150 * kMiB, 50 * kMiB, 50 * kMiB, 50 * kMiB},
       100 * kMiB,
       kMiB * 1024,
       {50 * kMiB, 50 * kMiB, 0, 0}},
      {"a whole newest file leaves the rest to the next", {90, 30, 30}, 100, 1000, {90, 10, 0}},
      {"the per-file cap cuts every file to it", {10, 10, 10}, 100, 5, {5, 5, 5}},
      {"a file larger than the cap waits behind those that fit", {700, 100, 100}, 1000, 500, {500, 100, 100}},
  };
  for (const auto& c : cases) {
    std::vector<uint64_t> plan = PlanLogCopy(c.sizes, c.budget, c.max_file);
    EXPECT_EQ(plan, c.want) << c.name;
    // The uint64_t{0} seed keeps the sum in 64 bits; an int seed would make std::accumulate add in
    // int.
    EXPECT_LE(std::accumulate(plan.begin(), plan.end(), uint64_t{0}), c.budget) << c.name;
    for (size_t i = 0; i < plan.size(); ++i) {
      EXPECT_LE(plan[i], std::min(c.sizes[i], c.max_file)) << c.name << " #" << i;
    }
  }
}

}  // namespace
}  // namespace gleaner::collectors
