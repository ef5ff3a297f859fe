// The aggregations that the writers of one report set ask of the consolidated CSV, made together
// in one pass over the file the first time any writer asks for one, and handed out from then on.
// Thread-safe: a writer that asks while the pass runs waits for it.
#pragma once

#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "base/status.h"
#include "report/aggregation.h"

namespace gleaner::report {

class SharedAggregations {
 public:
  // `requests`: the aggregations of the CSV at `csv_path` made in the shared pass.
  SharedAggregations(std::string csv_path, std::vector<AggregationRequest> requests);

  // What AggregateFromCSV gives for `request` (a copy, errors included): from the shared pass,
  // made now with `stop` if this is the first ask, when it is one of the requests; else from a
  // pass of its own.
  Result<AggregationResults> Get(const AggregationRequest& request, const std::stop_token& stop);

 private:
  const std::string csv_path_;
  const std::vector<AggregationRequest> requests_;
  std::mutex mu_;
  bool made_ = false;                                // results_ holds the shared pass
  std::vector<Result<AggregationResults>> results_;  // per request
};

}  // namespace gleaner::report
