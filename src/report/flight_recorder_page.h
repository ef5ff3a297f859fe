// 11_flight_recorder.pdf: what the profile's flight recording shows: the hottest methods by self
// and by total samples, the most contended locks, the biggest allocation sites and the garbage
// collections' pauses. Built from a RecordingSummary alone, so that a recording made elsewhere gets
// its page too. Thread-safe (keeps no state).
#pragma once

#include <string>

#include "base/status.h"
#include "profiler/recording_summary.h"

namespace gleaner::report {

inline constexpr const char* kFlightRecorderPdf = "11_flight_recorder.pdf";

// Writes kFlightRecorderPdf into `folder`, logging "PDF <path>..." as the report set's pages do.
// Errors: the document's; they are also logged as "Could not save PDF <path>, <error>".
Status WriteFlightRecorderPdf(const profiler::RecordingSummary& summary, const std::string& folder);

}  // namespace gleaner::report
