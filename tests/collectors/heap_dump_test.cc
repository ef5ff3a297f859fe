/*
 * Checks two parsers that size a Java process's memory. CommittedHeapFromHeapInfo takes the text
 * of a JVM heap-info report and returns the committed heap in bytes, or no value when no heap line
 * is found. ResidentFromStatus takes a Linux /proc status text and returns resident bytes. Each
 * expected value is worked out by hand from the sample text.
 */
#include "collectors/heap_dump.h"

#include <gtest/gtest.h>

#include <optional>

namespace gleaner::collectors {
namespace {

// Reports give sizes in K or kB, so expected byte counts are written as KiB times this factor.
constexpr uint64_t kK = 1024;

// The committed heap of each collector's GC.heap_info report (JDK 17); Metaspace is not heap.
TEST(HeapDumpNeedTest, CommittedHeapOfEachCollector) {
  struct Case {
    const char* name;
    const char* report;
    // Left empty for reports in which the parser must find no heap at all.
    std::optional<uint64_t> committed;
  };
  // Serial and Parallel add the "total" of each generation and skip the space sub-lines and
  // Metaspace: 19648 + 43712 = 63360 KiB. ZGC reports in M, so capacity 20M is 20 << 20 bytes. The
  // last case holds two totals whose sum cannot fit in 64 bits, and it must clamp to UINT64_MAX
  // rather than wrap.
  const Case kCases[] = {
      {"G1",
       "4711:\n garbage-first heap   total 397312K, used 18601K [0x0000000687400000, 0x0000000800000000)\n"
       "  region size 4096K, 4 young (16384K), 0 survivors (0K)\n"
       " Metaspace       used 8967K, committed 9152K, reserved 1114112K\n"
       "  class space    used 1064K, committed 1152K, reserved 1048576K\n",
       397312 * kK},
      {"Serial",
       " def new generation   total 19648K, used 2363K [0x1, 0x2, 0x3)\n"
       "  eden space 17472K,  13% used [0x1, 0x2, 0x3)\n"
       " tenured generation   total 43712K, used 0K [0x1, 0x2, 0x3)\n"
       "   the space 43712K,   0% used [0x1, 0x2, 0x3, 0x4)\n"
       " Metaspace       used 900K, committed 1024K, reserved 1056768K\n",
       (19648 + 43712) * kK},
      {"Parallel",
       " PSYoungGen      total 76288K, used 3932K [0x1, 0x2, 0x3)\n"
       "  eden space 65536K, 6% used [0x1,0x2,0x3)\n"
       " ParOldGen       total 175104K, used 0K [0x1, 0x2, 0x3)\n",
       (76288 + 175104) * kK},
      {"Shenandoah",
       "Shenandoah Heap\n 8388608K max, 524288K soft max, 401408K committed, 37124K used\n"
       " 2048 x 4096K regions\n Metaspace       used 8000K, committed 9000K, reserved 1000000K\n",
       401408 * kK},
      {"ZGC",
       " ZHeap           used 8M, capacity 20M, max capacity 1024M\n Metaspace       used 8M, committed 9M\n",
       uint64_t{20} << 20},
      {"no heap lines", "4711:\nCommand executed successfully\n", std::nullopt},
      {"only Metaspace", " Metaspace       used 8967K, committed 9152K, reserved 1114112K\n", std::nullopt},
      {"absurd sizes saturate", " a total 999999999999999G\n b total 999999999999999G\n", UINT64_MAX},
  };
  // The case name is streamed so that a failure shows which report broke.
  for (const Case& c : kCases) EXPECT_EQ(CommittedHeapFromHeapInfo(c.report), c.committed) << c.name;
}

TEST(HeapDumpNeedTest, ResidentMemoryOfAStatusFile) {
  // When RssAnon is present it wins over VmRSS: 48032 KiB, not 78652.
  EXPECT_EQ(ResidentFromStatus("Name:\tjava\nVmRSS:\t   78652 kB\nRssAnon:\t   48032 kB\n"), 48032 * kK);
  // Without RssAnon, VmRSS is used.
  EXPECT_EQ(ResidentFromStatus("Name:\tjava\nVmRSS:\t   78652 kB\n"), 78652 * kK);
  // A status with no memory lines, as for a kernel thread, yields no value.
  EXPECT_EQ(ResidentFromStatus("Name:\tkthreadd\n"), std::nullopt);
}

}  // namespace
}  // namespace gleaner::collectors
