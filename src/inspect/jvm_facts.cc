/*
 * Turns the text of JVM reports into plain structs and never fails: a value that does not read is
 * left unset or zero. ReadNameValues builds the name-to-value map that ReadPerfCounters walks,
 * summing the sun.gc counters and turning tick counts into seconds with the timer's frequency.
 * ReadClassHistogram and ReadClassLoaderTree each read their own line format, collect every
 * readable row, then keep only the largest `count`.
 */
#include "inspect/jvm_facts.h"

#include <algorithm>

#include "base/strings.h"

namespace gleaner::inspect {
namespace {

// Looks `name` up and reads it as a whole number after trimming blanks; a missing, unparseable or
// negative value gives nullopt, so " 42 " reads 42 and "-1" reads as absent.
std::optional<uint64_t> number(const std::map<std::string, std::string>& values, const std::string& name) {
  auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  std::optional<int64_t> n = strings::ParseInt(strings::TrimSpace(it->second));
  if (!n || *n < 0) return std::nullopt;
  return static_cast<uint64_t>(*n);
}

// Unparseable text reads as 0, so a malformed column leaves a zero in the row rather than dropping
// it.
int64_t asInt(std::string_view text) { return strings::ParseInt(text).value_or(0); }

}  // namespace

std::map<std::string, std::string> ReadNameValues(std::string_view text) {
  std::map<std::string, std::string> values;
  for (std::string_view line : strings::Lines(text)) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t eq = line.find('=');
    // The first '=' splits the line, so "k=a=b" maps k to "a=b"; a line whose name would be empty,
    // or that starts with '#', is skipped.
    if (eq == std::string_view::npos || eq == 0 || line[0] == '#') continue;
    std::string_view value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    values[std::string(strings::TrimSpace(line.substr(0, eq)))] = std::string(value);
  }
  return values;
}

PerfFacts ReadPerfCounters(std::string_view text) {
  std::map<std::string, std::string> v = ReadNameValues(text);
  PerfFacts f;
  uint64_t used = 0, max_sum = 0, max_largest = 0;
  bool any_used = false, any_max = false, g1 = false;
  double gc_ticks = 0;
  bool any_gc = false;
  // The map is walked in name order, so collector names arrive sorted as text: "collector.10"
  // comes before "collector.2".
  for (const auto& [name, value] : v) {
    // Within sun.gc only the four dotted shapes below count; "sun.gc.metaspace.used" splits into
    // four parts, matches none of them and is read by name after the loop.
    if (!strings::StartsWith(name, "sun.gc.")) continue;
    std::vector<std::string> parts = strings::Split(name, ".");
    // sun.gc.generation.<g>.space.<s>.used and sun.gc.generation.<g>.maxCapacity
    if (parts.size() == 7 && parts[2] == "generation" && parts[4] == "space" && parts[6] == "used") {
      if (auto n = number(v, name)) used += *n, any_used = true;
    } else if (parts.size() == 5 && parts[2] == "generation" && parts[4] == "maxCapacity") {
      // Keeps both the sum and the largest bound, because which one applies depends on the
      // collector, known only once the loop ends.
      if (auto n = number(v, name)) max_sum += *n, max_largest = std::max(max_largest, *n), any_max = true;
    } else if (parts.size() == 5 && parts[2] == "collector" && parts[4] == "time") {
      // Collector times are raw timer ticks, summed here and turned into seconds once the
      // frequency is known.
      if (auto n = number(v, name)) gc_ticks += static_cast<double>(*n), any_gc = true;
    } else if (parts.size() == 5 && parts[2] == "collector" && parts[4] == "name") {
      f.collectors.push_back(value);
      if (strings::StartsWith(value, "G1")) g1 = true;
    }
  }
  if (any_used) f.heap_used = used;
  // Generations bounded at 100 and 300 give 300 under G1 and 400 otherwise.
  if (any_max) f.heap_max = g1 ? max_largest : max_sum;
  f.metaspace_used = number(v, "sun.gc.metaspace.used");
  f.metaspace_max = number(v, "sun.gc.metaspace.maxCapacity");
  // Both uptime and GC time need a positive frequency and stay unset without one; 5,000,000,000
  // ticks at a frequency of 1,000,000,000 give an uptime of 5.0 seconds.
  std::optional<uint64_t> frequency = number(v, "sun.os.hrt.frequency");
  std::optional<uint64_t> ticks = number(v, "sun.os.hrt.ticks");
  if (frequency && *frequency > 0) {
    if (ticks) f.uptime_seconds = static_cast<double>(*ticks) / static_cast<double>(*frequency);
    if (any_gc) f.gc_seconds = gc_ticks / static_cast<double>(*frequency);
  }
  auto text_of = [&](const char* name) {
    auto it = v.find(name);
    return it == v.end() ? std::string() : it->second;
  };
  f.vm_args = text_of("java.rt.vmArgs");
  f.vm_flags = text_of("java.rt.vmFlags");
  f.java_version = text_of("java.property.java.version");
  return f;
}

ClassHistogram ReadClassHistogram(std::string_view text, size_t count) {
  ClassHistogram h;
  std::vector<HistogramRow> rows;
  for (std::string_view line : strings::Lines(text)) {
    std::vector<std::string_view> f = strings::Fields(line);
    if (f.size() >= 3 && f[0] == "Total") {
      h.total_instances = asInt(f[1]);
      h.total_bytes = asInt(f[2]);
      continue;
    }
    // "   1:         11510         654752  [B (java.base@17.0.15)"
    if (f.size() < 4 || f[0].back() != ':') continue;
    HistogramRow r;
    r.instances = asInt(f[1]);
    r.bytes = asInt(f[2]);
    // The name runs from its field's start to the line's end, so a name holding a space stays
    // whole; the offset comes from the field's pointer, so Fields must return views into `line`.
    size_t name_at = static_cast<size_t>(f[3].data() - line.data());
    r.name = std::string(strings::TrimSpace(line.substr(name_at)));
    rows.push_back(std::move(r));
  }
  h.classes = static_cast<int64_t>(rows.size());
  // Each ranking sorts its own copy; partial_sort orders only the first n rows, largest first, and
  // rows with equal keys come in no set order. A count of 0 gives empty lists.
  auto top = [&](auto key) {
    std::vector<HistogramRow> sorted = rows;
    size_t n = std::min(count, sorted.size());
    std::partial_sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(n), sorted.end(),
                      [&](const HistogramRow& a, const HistogramRow& b) { return key(a) > key(b); });
    sorted.resize(n);
    return sorted;
  };
  h.by_bytes = top([](const HistogramRow& r) { return r.bytes; });
  h.by_count = top([](const HistogramRow& r) { return r.instances; });
  return h;
}

std::vector<ClassLoaderRow> ReadClassLoaderTree(std::string_view text, size_t count) {
  std::vector<ClassLoaderRow> rows;
  for (std::string_view line : strings::Lines(text)) {
    size_t open = line.find(" [");
    size_t close = line.rfind("] classes ");
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) continue;
    // The tree marks before the address are four characters a level ("│   ", "├── ").
    size_t address_at = line.rfind(' ', open - 1);
    address_at = address_at == std::string_view::npos ? 0 : address_at + 1;
    ClassLoaderRow r;
    r.address = std::string(line.substr(address_at, open - address_at));
    r.type = std::string(line.substr(open + 2, close - open - 2));
    size_t marks = 0;
    // Counts characters rather than bytes by skipping UTF-8 continuation bytes, so a multi-byte
    // tree mark counts once.
    for (size_t i = 0; i < address_at; ++i) marks += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
    r.depth = static_cast<int>(marks / 4) - 1;  // the tree's root "." stands above the first loaders
    // A first-level loader behind "├── " has 4 marks and depth 0, one level down behind "│   ├── "
    // has 8 and depth 1; fewer marks clamp to 0.
    if (r.depth < 0) r.depth = 0;
    std::vector<std::string_view> f = strings::Fields(line.substr(close + 2));
    for (size_t i = 0; i + 1 < f.size(); i += 2) {
      if (f[i] == "classes") r.classes = asInt(f[i + 1]);
      if (f[i] == "ChunkSz") r.chunk_bytes = asInt(f[i + 1]);
      if (f[i] == "BlockSz") r.block_bytes = asInt(f[i + 1]);
    }
    rows.push_back(std::move(r));
  }
  // stable_sort keeps loaders with equal class counts in the file's order before the list is cut
  // to `count`.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const ClassLoaderRow& a, const ClassLoaderRow& b) { return a.classes > b.classes; });
  if (rows.size() > count) rows.resize(count);
  return rows;
}

}  // namespace gleaner::inspect
