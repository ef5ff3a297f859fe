#include "report/aggregation.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "base/logger.h"
#include "base/number_text.h"
#include "base/strings.h"
#include "csv/csv_reader.h"
#include "csv/csv_writer.h"

namespace gleaner::report {
namespace {

// Rows read between two looks at the stop token.
constexpr int64_t kRowsPerStopCheck = 4096;

struct KeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

// A number as the CSV spells it: decimal or exponent form, NaN and the infinities with or
// without a sign, in any case.
bool parseValue(std::string_view text, double* out) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return false;
  }
  auto res = std::from_chars(text.data(), text.data() + text.size(), *out);
  return res.ec == std::errc() && res.ptr == text.data() + text.size();
}

std::string columnList(const std::vector<int>& columns) {
  std::vector<std::string> texts;
  texts.reserve(columns.size());
  for (int c : columns) texts.push_back(std::to_string(c));
  return strings::BracketList(texts);
}

}  // namespace

std::string AggregationResult::columnsString() const { return strings::Join(Columns, "\t"); }

Result<AggregationResults> AggregateFromCSV(const std::string& csv_path, const std::vector<int>& key_columns,
                                            int value_column, const std::stop_token& stop) {
  log::Debug("Aggregate CSV by columns {} with value column {}", columnList(key_columns), value_column);
  if (key_columns.empty()) return Status::Error("aggregation without key columns");
  auto reader = csv::CsvReader::Open(csv_path);
  if (!reader.ok()) return reader.status();
  auto header = reader->Read();
  if (!header.ok()) return header.status();
  AggregationResults groups;
  if (!*header) return groups;

  const size_t width = reader->fields().size();
  int widest = std::max(value_column, *std::max_element(key_columns.begin(), key_columns.end()));
  if (value_column < 0 || *std::min_element(key_columns.begin(), key_columns.end()) < 0 ||
      static_cast<size_t>(widest) >= width) {
    return Status::Errorf("{}: CSV column {} beyond the {} columns of the file", csv_path, widest, width);
  }

  std::unordered_map<std::string, size_t, KeyHash, std::equal_to<>> index;
  std::string key;
  double total = 0;
  for (int64_t rows = 0;; ++rows) {
    if (rows % kRowsPerStopCheck == 0 && stop.stop_requested()) {
      return Status::Make(Status::Kind::kInterrupted, "aggregation stopped");
    }
    auto more = reader->Read();
    if (!more.ok()) return more.status();
    if (!*more) break;
    const auto& fields = reader->fields();
    double value;
    if (!parseValue(fields[value_column], &value)) {
      return Status::Errorf("CSV column {} is not float value. {}", value_column, fields[value_column]);
    }
    total += value;
    key.clear();
    for (size_t i = 0; i < key_columns.size(); ++i) {
      if (i) key.push_back('\t');
      key.append(fields[key_columns[i]]);
    }
    auto it = index.find(std::string_view(key));
    if (it == index.end()) {
      it = index.emplace(key, groups.size()).first;
      AggregationResult& g = groups.emplace_back();
      for (int c : key_columns) g.Columns.emplace_back(fields[c]);
      g.Min = g.Max = value;
    }
    AggregationResult& g = groups[it->second];
    g.Count += 1;
    if (value > g.Max) g.Max = value;
    if (value < g.Min) g.Min = value;
    g.Sum += value;
    g.Avg += (value - g.Avg) / g.Count;
  }
  for (AggregationResult& g : groups) g.Share = g.Sum / total;
  return groups;
}

Result<AggregationResults> AggregateFromCSV(const profiler::ProfileReport& report,
                                            const std::vector<int>& key_columns, int value_column,
                                            const std::stop_token& stop) {
  return AggregateFromCSV(report.aggregatedCSVpath, key_columns, value_column, stop);
}

Status ToCsv(const AggregationResults& results, const std::string& path) {
  log::Info("CSV {}...", path);
  csv::CsvWriter out;
  if (Status s = out.Open(path); !s.ok()) return s;
  if (!results.empty()) {
    for (size_t i = 0; i < results.front().Columns.size(); ++i) out.Field(fmt::format("Col {}", i));
    for (const char* name : {"Avg", "Max", "Min", "Count", "Sum", "Share"}) out.Field(name);
    if (Status s = out.EndRecord(); !s.ok()) return s;
  }
  for (const AggregationResult& r : results) {
    for (const std::string& c : r.Columns) out.Field(c);
    for (double v : {r.Avg, r.Max, r.Min, r.Count, r.Sum, r.Share}) out.Field(numtext::Fixed(v, 6));
    if (Status s = out.EndRecord(); !s.ok()) return s;
  }
  return out.Close();
}

void ByShare(AggregationResults& results) {
  std::stable_sort(results.begin(), results.end(),
                   [](const AggregationResult& a, const AggregationResult& b) {
                     if (std::isnan(a.Share)) return false;
                     if (std::isnan(b.Share)) return true;
                     return a.Share > b.Share;
                   });
}

void ByColumns(AggregationResults& results) {
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(results.size());
  for (size_t i = 0; i < results.size(); ++i) keys.emplace_back(results[i].columnsString(), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  AggregationResults sorted;
  sorted.reserve(results.size());
  for (const auto& k : keys) sorted.push_back(std::move(results[k.second]));
  results = std::move(sorted);
}

}  // namespace gleaner::report
