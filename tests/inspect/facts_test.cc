// The readers of the JVM's and the host's reports, on texts as the collectors write them.
#include <gtest/gtest.h>

#include "inspect/host_facts.h"
#include "inspect/jvm_facts.h"

namespace gleaner::inspect {
namespace {

// Reads perf-counter text with one name=value line per counter and string values in quotes, once
// for a G1 layout and once for a parallel-collector layout.
TEST(JvmFactsTest, PerfCountersGiveHeapGcAndUptime) {
  const char* g1 =
      "java.property.java.version=\"17.0.15\"\njava.rt.vmArgs=\"-Xmx1g -Ddb.password=hunter2\"\n"
      "sun.gc.collector.0.name=\"G1 young collection pauses\"\nsun.gc.collector.0.time=2000000000\n"
      "sun.gc.collector.1.name=\"G1 full collection pauses\"\nsun.gc.collector.1.time=1000000000\n"
      "sun.gc.generation.0.maxCapacity=1073741824\nsun.gc.generation.1.maxCapacity=1073741824\n"
      "sun.gc.generation.0.space.0.used=100\nsun.gc.generation.1.space.0.used=900\n"
      "sun.gc.metaspace.used=5000\nsun.gc.metaspace.maxCapacity=9000\n"
      "sun.os.hrt.frequency=1000000000\nsun.os.hrt.ticks=30000000000\n";
  PerfFacts f = ReadPerfCounters(g1);
  // heap_used is the sum of the used counters of the generation spaces: 100 + 900 = 1000.
  EXPECT_EQ(f.heap_used, 1000u);
  EXPECT_EQ(f.heap_max, 1073741824u);  // G1: each generation may take the whole heap
  EXPECT_EQ(f.metaspace_used, 5000u);
  // The collectors' time counters are added and divided by sun.os.hrt.frequency: (2000000000 +
  // 1000000000) / 1000000000 = 3 seconds.
  EXPECT_DOUBLE_EQ(*f.gc_seconds, 3);
  // Uptime is hrt.ticks divided by hrt.frequency: 30000000000 / 1000000000 = 30 seconds.
  EXPECT_DOUBLE_EQ(*f.uptime_seconds, 30);
  // The quotes around string values are dropped.
  EXPECT_EQ(f.java_version, "17.0.15");
  EXPECT_EQ(f.vm_args, "-Xmx1g -Ddb.password=hunter2");  // masked where it is shown

  // The collector here is not G1, so the generation maxima are added, 300 + 700 = 1000. With G1
  // the equal maxima of the first case are not doubled.
  PerfFacts parallel = ReadPerfCounters(
      "sun.gc.collector.0.name=\"PSScavenge\"\nsun.gc.generation.0.maxCapacity=300\n"
      "sun.gc.generation.1.maxCapacity=700\n");
  EXPECT_EQ(parallel.heap_max, 1000u);
  // Without the hrt counters the uptime stays empty rather than zero.
  EXPECT_FALSE(parallel.uptime_seconds);
}

TEST(JvmFactsTest, HistogramTopRowsByBytesAndCount) {
  const char* text =
      "4711:\n num     #instances         #bytes  class name (module)\n"
      "-------------------------------------------------------\n"
      "   1:         11510         654752  [B (java.base@17.0.15)\n"
      "   2:         90655         255720  java.lang.String (java.base@17.0.15)\n"
      "   3:          1572         992688  com.example.Big Thing\n"
      "Total         103737        1903160\n";
  // The second argument caps each ranked list at 2 rows, so the third class is dropped from
  // by_bytes.
  ClassHistogram h = ReadClassHistogram(text, 2);
  // Only the numbered rows are classes: the pid line, the header, the dashes and the Total line
  // are not counted. total_bytes, 1903160, equals both the Total row and the sum of the three
  // rows' bytes.
  EXPECT_EQ(h.classes, 3);
  EXPECT_EQ(h.total_bytes, 1903160);
  ASSERT_EQ(h.by_bytes.size(), 2u);
  // In the by-bytes order 992688 comes before 654752. The name is the rest of the row after the
  // bytes column, so an inner space and a module suffix stay in it.
  EXPECT_EQ(h.by_bytes[0].name, "com.example.Big Thing");
  EXPECT_EQ(h.by_bytes[1].name, "[B (java.base@17.0.15)");
  // By instance count the 90655 String row comes first, even though it has the fewest bytes.
  EXPECT_EQ(h.by_count[0].name, "java.lang.String (java.base@17.0.15)");
}

TEST(JvmFactsTest, ClassLoaderTreeLargestLoaders) {
  const char* tree =
      ".\n"
      "├── 0x0000000000000000 [<boot class loader>] classes 1066 ChunkSz 557056 BlockSz 98723 [count 1]\n"
      "└── 0x00007fe80307d1e8 [jdk.internal.loader.ClassLoaders$PlatformClassLoader] classes 2 ChunkSz 1280 "
      "BlockSz 740 [count 1]\n"
      "    └── 0x00007fe80307af08 [org.vorn.AppLoader] classes 17 ChunkSz 6656 BlockSz 4604 [count 1]\n";
  // Each row is read from the address, the bracketed type, and the classes and ChunkSz values. The
  // drawing characters in front of the address give the row its depth.
  std::vector<ClassLoaderRow> rows = ReadClassLoaderTree(tree);
  ASSERT_EQ(rows.size(), 3u);
  // The type is the text inside the square brackets, angle brackets kept.
  EXPECT_EQ(rows[0].type, "<boot class loader>");
  EXPECT_EQ(rows[0].classes, 1066);
  EXPECT_EQ(rows[0].depth, 0);
  // Rows are ordered by class count, 1066, 17 and then 2, not in tree order, so the nested loader
  // is second.
  EXPECT_EQ(rows[1].type, "org.vorn.AppLoader");
  EXPECT_EQ(rows[1].address, "0x00007fe80307af08");
  // The four-column indent before its branch makes depth 1. Both top-level branches are at depth
  // 0.
  EXPECT_EQ(rows[1].depth, 1);
  EXPECT_EQ(rows[1].chunk_bytes, 6656);
}

TEST(HostFactsTest, DescriptorsDiskAndKnownIssues) {
  // The count is the number after the colon of the "Total open files" line. Text without that line
  // gives an empty optional, not zero.
  EXPECT_EQ(ReadOpenFileCount("Total open files of pid 23627: 9\n\nfd=0 target=pipe:[1]\n"), 9);
  EXPECT_FALSE(ReadOpenFileCount("garbage"));
  FdLimit limit = ReadOpenFileLimit(
      "Limit                     Soft Limit           Hard Limit           Units     \n"
      "Max open files            20000                40000                files     \n");
  EXPECT_EQ(limit.soft, 20000);
  EXPECT_EQ(limit.hard, 40000);
  // A limit of "unlimited" is not a number, so soft stays empty.
  EXPECT_FALSE(ReadOpenFileLimit("Max open files            unlimited            unlimited  files\n").soft);

  DiskFacts d = ReadDiskUsage(
      "Base path: /opt/vorn\nFree: 66866 MBytes\nAvailable: 226900 MBytes\nSize: 258019 MBytes\n"
      "Used: 191153 MBytes\nUsage: 74.084801 %\n\n");
  EXPECT_EQ(d.base_path, "/opt/vorn");
  EXPECT_DOUBLE_EQ(*d.usage_percent, 74.084801);
  // free_mib comes from the Free line (66866), not Available (226900).
  EXPECT_EQ(d.free_mib, 66866);

  // The header gives the issue count, then come Name and Description lines. Each tab-indented
  // "module from -> to" line adds one affected entry, two here.
  std::vector<KnownIssue> issues = ReadKnownIssues(
      "1 Known issues found.\n\nKnown Issue # 0\nName : Old connectors in orders-api\nDescription : Update "
      "them\n"
      "\tvorn-http-connector 1.2.0 -> 1.4.0\n\tostrand-json-module 2.0.1 -> 2.1.0\n");
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].name, "Old connectors in orders-api");
  EXPECT_EQ(issues[0].affected.size(), 2u);
  // A count of zero gives an empty list.
  EXPECT_TRUE(ReadKnownIssues("0 Known issues found.").empty());
}

TEST(HostFactsTest, LargestFilesOfTheListing) {
  LargestFiles largest(2);
  largest.Line("a.jar | 1111 | 300 | 2026-12-14T23:43:33Z | /home/lib/a.jar");
  // A line whose second column is empty is a folder. Its 9999 is neither kept nor counted.
  largest.Line("lib |  | 9999 | 2026-12-14T23:43:33Z | /home/lib");  // a folder
  // The path is everything after the fourth separator, so a " | " inside it stays part of the
  // path.
  largest.Line("b.log | 2222 | 500 | 2026-12-14T23:43:33Z | /home/logs/b | odd.log");
  largest.Line("c.txt | 3333 | 100 | 2026-12-14T23:43:33Z | /home/c.txt");
  // A line without enough columns is skipped.
  largest.Line("broken line");
  std::vector<ListedFile> top = largest.Result();
  ASSERT_EQ(top.size(), 2u);
  // Kept files are ordered by the third column, 500 before 300, and the 100-byte file falls
  // outside the cap of 2.
  EXPECT_EQ(top[0].path, "/home/logs/b | odd.log");
  EXPECT_EQ(top[1].path, "/home/lib/a.jar");
  // files() and bytes() count every file line read, not only the kept ones: three files, 300 + 500
  // + 100 = 900.
  EXPECT_EQ(largest.files(), 3);
  EXPECT_EQ(largest.bytes(), 900u);
}

}  // namespace
}  // namespace gleaner::inspect
