// Fuzzes the consolidated-CSV reader of the report engine: the CSV record reader over the text,
// and the aggregation over the same text as a file, grouped as the report pages group it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "csv/csv_reader.h"
#include "fuzz/fuzz_support.h"
#include "report/aggregation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gleaner::fuzz::Quiet();
  using namespace gleaner::report;
  std::string_view text = gleaner::fuzz::Text(data, size);
  // A small record bound lets the fuzzer reach the oversize-record path.
  auto reader = gleaner::csv::CsvReader::FromText(std::string(text), "fuzz", 256);
  for (;;) {
    auto more = reader.Read();
    if (!more.ok() || !*more) break;
  }
  auto path = gleaner::fuzz::WriteScratch("consolidated_data.csv", text).string();
  auto by_app = AggregateFromCSV(path, {kColAppName}, kColThreadCPU);
  if (by_app.ok()) {
    ByShare(*by_app);
    ByColumns(*by_app);
  }
  (void)AggregateFromCSV(path, {kColStatus, kColThreadName, kColStackHash}, kColCPU);
  return 0;
}
