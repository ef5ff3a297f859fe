// Readers of the JVM's own reports in a bundle: the performance counters (heap and metaspace use
// and bounds, the GC's time, the uptime, the JVM's arguments), "name=value" listings (system
// properties, the runtime's facts), the class histogram and the class-loader tree. Each takes the
// file's text and never fails: what does not read is left out. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gleaner::inspect {

// The "name=value" lines of `text` (a value in double quotes loses them; other lines are passed
// over). A later line with the same name wins.
std::map<std::string, std::string> ReadNameValues(std::string_view text);

struct PerfFacts {
  std::optional<uint64_t> heap_used;  // bytes
  std::optional<uint64_t> heap_max;
  std::optional<uint64_t> metaspace_used;
  std::optional<uint64_t> metaspace_max;
  std::optional<double> uptime_seconds;
  std::optional<double> gc_seconds;     // every collector's time together
  std::vector<std::string> collectors;  // their names
  std::string vm_args;                  // java.rt.vmArgs as written (masked when stored)
  std::string vm_flags;
  std::string java_version;
};

// The facts of `jcmd <pid> PerfCounter.print` output. The heap's bound is the largest
// generation's for G1 (each generation may grow to the whole heap) and the sum of the
// generations' for the other collectors.
PerfFacts ReadPerfCounters(std::string_view text);

struct HistogramRow {
  int64_t instances = 0;
  int64_t bytes = 0;
  std::string name;  // class name with its module, as written
};

struct ClassHistogram {
  std::vector<HistogramRow> by_bytes;  // the largest rows, at most the count asked
  std::vector<HistogramRow> by_count;
  int64_t classes = 0;          // rows read
  int64_t total_instances = 0;  // the "Total" line's figures
  int64_t total_bytes = 0;
};

// The `count` largest rows of `jcmd <pid> GC.class_histogram` output by bytes and by instances.
ClassHistogram ReadClassHistogram(std::string_view text, size_t count = 30);

struct ClassLoaderRow {
  std::string type;  // "jdk.internal.loader.ClassLoaders$AppClassLoader"
  std::string address;
  int depth = 0;  // 0 for a loader at the top of the tree
  int64_t classes = 0;
  int64_t chunk_bytes = 0;
  int64_t block_bytes = 0;
};

// The `count` loaders of the class-loader tree text (collectors' "jcmd_vm_classloader_stats_tree"
// file: "<address> [<type>] classes N ChunkSz N BlockSz N [count N]" below tree marks) that hold
// the most classes, most first.
std::vector<ClassLoaderRow> ReadClassLoaderTree(std::string_view text, size_t count = 15);

}  // namespace gleaner::inspect
