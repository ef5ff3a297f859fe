/*
 * Streams a CSV once and hands every data row to each aggregation still running. Each aggregation
 * is a Groups object: it maps the tab-joined key fields to an index in its result vector and
 * updates count, sum, running mean, min and max in place. AggregateManyFromCSV drops an
 * aggregation from the live set the moment it fails and records the error at that aggregation's
 * place. A file error or a stop ends every aggregation still live. After the last row, each
 * remaining Groups divides its group sums by its own grand total to get the shares.
 */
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
#include "csv/spreadsheet_text.h"

namespace gleaner::report {
namespace {

// Rows read between two looks at the stop token.
constexpr int64_t kRowsPerStopCheck = 4096;

// Together with std::equal_to<> in index_, the transparent hash lets find take a string_view of
// key_ without building a std::string for each row.
struct KeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

// A number as the CSV spells it: decimal or exponent form, NaN and the infinities with or
// without a sign, in any case.
bool parseValue(std::string_view text, double* out) {
  // A single leading '+' is skipped because from_chars does not take one; a sign after it is
  // refused, so "+2.5" gives 2.5 while "+-2" and "++2" fail.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return false;
  }
  auto res = std::from_chars(text.data(), text.data() + text.size(), *out);
  // The whole field must be consumed: "1.5x" fails even though from_chars reads 1.5, and an
  // out-of-range value fails through ec.
  return res.ec == std::errc() && res.ptr == text.data() + text.size();
}

std::string columnList(const std::vector<int>& columns) {
  std::vector<std::string> texts;
  texts.reserve(columns.size());
  for (int c : columns) texts.push_back(std::to_string(c));
  return strings::BracketList(texts);
}

// One aggregation in progress over the rows of a CSV.
class Groups {
 public:
  Groups(const AggregationRequest& request, size_t place) : request_(&request), place_(place) {}

  // Where its result goes among the results of a pass.
  size_t place() const { return place_; }

  // Whether every column it reads lies within records of `width` fields.
  Status Fits(const std::string& csv_path, size_t width) const {
    const std::vector<int>& keys = request_->key_columns;
    int value_column = request_->value_column;
    // key_columns is never empty here, because requests without keys never become Groups;
    // max_element on an empty range would have no element to dereference.
    int widest = std::max(value_column, *std::max_element(keys.begin(), keys.end()));
    if (value_column < 0 || *std::min_element(keys.begin(), keys.end()) < 0 ||
        static_cast<size_t>(widest) >= width) {
      return Status::Errorf("{}: CSV column {} beyond the {} columns of the file", csv_path, widest, width);
    }
    return Status::Ok();
  }

  // Adds a row. Error: "CSV column %d is not float value. %s".
  Status Add(const std::vector<std::string_view>& fields) {
    int value_column = request_->value_column;
    double value;
    // Indexing fields is in range only because Fits compared every column with the header width
    // before any row was added.
    if (!parseValue(fields[value_column], &value)) {
      return Status::Errorf("CSV column {} is not float value. {}", value_column, fields[value_column]);
    }
    // The grand total sums the parsed values of every row, whatever their group, so each group's
    // shares add up across groups.
    total_ += value;
    key_.clear();
    const std::vector<int>& keys = request_->key_columns;
    for (size_t i = 0; i < keys.size(); ++i) {
      // Keys {2,0} over fields "x" at 2 and "y" at 0 give the map key "x\ty".
      if (i) key_.push_back('\t');
      key_.append(fields[keys[i]]);
    }
    auto it = index_.find(std::string_view(key_));
    if (it == index_.end()) {
      // A new key gets the next position in groups_, so groups keep first-seen order. Min and Max
      // are seeded with the first value so that the zero defaults never win; the shared path below
      // then counts that row.
      it = index_.emplace(key_, groups_.size()).first;
      AggregationResult& g = groups_.emplace_back();
      for (int c : keys) {
        std::string_view v = fields[c];
        // Stored key values of text columns lose the spreadsheet mark, while the map key keeps the
        // raw field.
        g.Columns.emplace_back(profiler::IsConsolidatedTextColumn(c) ? csv::UnmarkSpreadsheetText(v) : v);
      }
      g.Min = g.Max = value;
    }
    AggregationResult& g = groups_[it->second];
    g.Count += 1;
    if (value > g.Max) g.Max = value;
    if (value < g.Min) g.Min = value;
    g.Sum += value;
    // Incremental mean after Count is bumped: values 2 then 4 give Avg 0+2/1=2, then 2+(4-2)/2=3.
    g.Avg += (value - g.Avg) / g.Count;
    return Status::Ok();
  }

  // The groups, with their shares of the total.
  AggregationResults Finish() {
    // Group sums 3 and 1 give shares 0.75 and 0.25. Moving out leaves groups_ empty, so Finish is
    // meant for one call.
    for (AggregationResult& g : groups_) g.Share = g.Sum / total_;
    return std::move(groups_);
  }

 private:
  const AggregationRequest* request_;
  size_t place_;
  AggregationResults groups_;
  std::unordered_map<std::string, size_t, KeyHash, std::equal_to<>> index_;
  std::string key_;
  double total_ = 0;
};

}  // namespace

std::string AggregationResult::columnsString() const { return strings::Join(Columns, "\t"); }

std::vector<Result<AggregationResults>> AggregateManyFromCSV(const std::string& csv_path,
                                                             const std::vector<AggregationRequest>& requests,
                                                             const std::stop_token& stop) {
  // Every result starts as an empty success, which is what stays for an empty file or a header
  // alone.
  std::vector<Result<AggregationResults>> results(requests.size(), AggregationResults());
  std::vector<Groups> live;  // the aggregations still going, each with the place of its result
  for (size_t i = 0; i < requests.size(); ++i) {
    log::Debug("Aggregate CSV by columns {} with value column {}", columnList(requests[i].key_columns),
               requests[i].value_column);
    if (requests[i].key_columns.empty()) {
      results[i] = Status::Error("aggregation without key columns");
    } else {
      live.emplace_back(requests[i], i);
    }
  }
  // Ends every aggregation still going with `status`.
  auto failAll = [&](const Status& status) {
    // Only the places of live aggregations are overwritten, so errors recorded earlier for other
    // requests survive.
    for (const Groups& g : live) results[g.place()] = status;
    return results;
  };
  if (live.empty()) return results;
  auto reader = csv::CsvReader::Open(csv_path);
  if (!reader.ok()) return failAll(reader.status());
  auto header = reader->Read();
  if (!header.ok()) return failAll(header.status());
  // Read returning false means end of file: there is no header, so the empty results stand.
  if (!*header) return results;

  const size_t width = reader->fields().size();
  std::erase_if(live, [&](const Groups& g) {
    Status fits = g.Fits(csv_path, width);
    if (!fits.ok()) results[g.place()] = fits;
    return !fits.ok();
  });
  // The loop also ends once every aggregation has failed. The stop is checked at rows 0, 4096,
  // 8192 and so on, so it is seen within 4096 rows.
  for (int64_t rows = 0; !live.empty(); ++rows) {
    if (rows % kRowsPerStopCheck == 0 && stop.stop_requested()) {
      return failAll(Status::Make(Status::Kind::kInterrupted, "aggregation stopped"));
    }
    auto more = reader->Read();
    if (!more.ok()) return failAll(more.status());
    if (!*more) break;
    // Failed Groups are erased; survivors keep their place(), so results still line up with
    // requests.
    std::erase_if(live, [&](Groups& g) {
      Status added = g.Add(reader->fields());
      if (!added.ok()) results[g.place()] = added;
      return !added.ok();
    });
  }
  for (Groups& g : live) results[g.place()] = g.Finish();
  return results;
}

Result<AggregationResults> AggregateFromCSV(const std::string& csv_path, const std::vector<int>& key_columns,
                                            int value_column, const std::stop_token& stop) {
  // One request always yields exactly one result, so front() exists.
  return std::move(AggregateManyFromCSV(csv_path, {{key_columns, value_column}}, stop).front());
}

Result<AggregationResults> AggregateFromCSV(const profiler::ProfileReport& report,
                                            const std::vector<int>& key_columns, int value_column,
                                            const std::stop_token& stop) {
  return AggregateFromCSV(report.aggregatedCSVpath, key_columns, value_column, stop);
}

Status ToCsv(const AggregationResults& results, const std::vector<int>& key_columns,
             const std::string& path) {
  log::Info("CSV {}...", path);
  csv::CsvWriter out;
  if (Status s = out.Open(path); !s.ok()) return s;
  if (!results.empty()) {
    // The number of "Col" headers comes from the first result's key count.
    for (size_t i = 0; i < results.front().Columns.size(); ++i) out.Field(fmt::format("Col {}", i));
    for (const char* name : {"Avg", "Max", "Min", "Count", "Sum", "Share"}) out.Field(name);
    if (Status s = out.EndRecord(); !s.ok()) return s;
  }
  for (const AggregationResult& r : results) {
    for (size_t i = 0; i < r.Columns.size(); ++i) {
      // Columns beyond key_columns are written plain.
      bool text = i < key_columns.size() && profiler::IsConsolidatedTextColumn(key_columns[i]);
      text ? out.TextField(r.Columns[i]) : out.Field(r.Columns[i]);
    }
    // Count is written in fixed six-decimal form like the other numbers.
    for (double v : {r.Avg, r.Max, r.Min, r.Count, r.Sum, r.Share}) out.Field(numtext::Fixed(v, 6));
    if (Status s = out.EndRecord(); !s.ok()) return s;
  }
  return out.Close();
}

void ByShare(AggregationResults& results) {
  std::stable_sort(results.begin(), results.end(),
                   [](const AggregationResult& a, const AggregationResult& b) {
                     // A NaN is never ordered before anything and every number goes before a NaN,
                     // so NaNs form one equivalent block at the end and the stable sort keeps
                     // their order.
                     if (std::isnan(a.Share)) return false;
                     if (std::isnan(b.Share)) return true;
                     return a.Share > b.Share;
                   });
}

void ByColumns(AggregationResults& results) {
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(results.size());
  for (size_t i = 0; i < results.size(); ++i) keys.emplace_back(results[i].columnsString(), i);
  // Each key string is built once rather than at every comparison, then sorted descending by
  // bytes.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  AggregationResults sorted;
  sorted.reserve(results.size());
  // Results are moved out by their original indices, so this leaves the old vector's elements
  // moved-from before it is replaced.
  for (const auto& k : keys) sorted.push_back(std::move(results[k.second]));
  results = std::move(sorted);
}

}  // namespace gleaner::report
