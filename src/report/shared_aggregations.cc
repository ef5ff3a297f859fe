/*
 * Answers aggregation requests. A request found among the shared ones is served from one
 * AggregateManyFromCSV pass, which the first asker makes under the mutex, and is then copied out
 * by its index. Any other request gets its own pass outside the lock.
 */
#include "report/shared_aggregations.h"

#include <algorithm>

namespace gleaner::report {

SharedAggregations::SharedAggregations(std::string csv_path, std::vector<AggregationRequest> requests)
    : csv_path_(std::move(csv_path)), requests_(std::move(requests)) {}

Result<AggregationResults> SharedAggregations::Get(const AggregationRequest& request,
                                                   const std::stop_token& stop) {
  auto shared = std::find(requests_.begin(), requests_.end(), request);
  if (shared == requests_.end())
    return AggregateFromCSV(csv_path_, request.key_columns, request.value_column, stop);
  std::lock_guard lock(mu_);
  // The pass uses the first asker's stop token, and its results, failures included, are kept for
  // every later asker.
  if (!made_) {
    results_ = AggregateManyFromCSV(csv_path_, requests_, stop);
    made_ = true;
  }
  return results_[static_cast<size_t>(shared - requests_.begin())];
}

}  // namespace gleaner::report
