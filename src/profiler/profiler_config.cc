/*
 * Reads and writes the profiler configuration as JSON. Read parses the file into an
 * insertion-ordered JSON document, then decodeConfig walks ProfilerConfig, its MotionLessAnalysis
 * and its conditions. Each level uses an ObjectDecoder that writes in place onto the existing
 * record, so absent keys keep the values already there. After decoding, Read checks the range of
 * IntervalSec and derives intervalSecTime from it. ToJSON writes the fields under fixed lowercase
 * names, Save stores that text in a private file, and DefaultConfig supplies the built-in values.
 */
#include "profiler/profiler_config.h"

#include <cstring>

#include "base/json.h"
#include "base/strings.h"
#include "fsutil/file_helper.h"
#include "platform/files.h"

namespace gleaner::profiler {
namespace {

using Json = json::ordered;

// A configuration is a few kilobytes; anything far larger is not one.
constexpr size_t kConfigFileLimit = 4 << 20;

// Decodes the members of a JSON object onto a record the way the stored files have always been
// read: each key goes to the field of that name, or else to a field whose name differs only in
// letter case; keys are applied in document order (a later duplicate wins); null leaves a value
// as it is.
class ObjectDecoder {
 public:
  // The decoder keeps only a reference to `object`, so the JSON value must outlive it.
  ObjectDecoder(const Json& object, std::string where) : object_(object), where_(std::move(where)) {}

  // Calls `decode` for every key that matches `field` (exactly or by letter case).
  template <typename Fn>
  Status Field(std::string_view field, const std::vector<std::string_view>& all_fields, Fn decode) {
    // The whole object is scanned once per field, in document order, so of two keys matching one
    // field the later wins: {"Count":3,"count":5} sets Count to 5.
    for (auto it = object_.begin(); it != object_.end(); ++it) {
      // A key matching no field yields an empty view, which equals no field name, so unknown keys
      // are passed over.
      if (matchField(it.key(), all_fields) != field) continue;
      Status s = decode(it.value());
      // The first failing key stops decoding, but values written by earlier keys and fields stay
      // in the record.
      if (!s.ok()) return s;
    }
    return Status::Ok();
  }

  Status Int(const Json& v, std::string_view field, int64_t* out) const {
    if (v.is_null()) return Status::Ok();
    if (v.is_number_integer()) {
      // An unsigned value above INT64_MAX, such as 9223372036854775808, would not fit in int64 and
      // is refused. A floating number such as 5.0 fails the integer test and is refused as well.
      if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
        return typeError(v, field, "int64");
      }
      *out = v.get<int64_t>();
      return Status::Ok();
    }
    return typeError(v, field, "int64");
  }

  Status Text(const Json& v, std::string_view field, std::string* out) const {
    if (v.is_null()) return Status::Ok();
    if (!v.is_string()) return typeError(v, field, "string");
    *out = v.get<std::string>();
    return Status::Ok();
  }

  Status typeError(const Json& v, std::string_view field, std::string_view type) const {
    // Numbers show their value in the message: 1.5 for interval_sec gives "json: cannot decode
    // number 1.5 into field ProfilerConfig.interval_sec of type int64". Other kinds show their
    // type name, such as "string".
    std::string kind = v.is_number() ? "number " + v.dump() : v.type_name();
    return Status::Errorf("json: cannot decode {} into field {}.{} of type {}", kind, where_, field, type);
  }

 private:
  // The field a key decodes into: an exact name first, else the first name equal by letter case.
  static std::string_view matchField(const std::string& key, const std::vector<std::string_view>& fields) {
    // The exact pass runs first so that an exact name takes precedence over a name that is equal
    // only by letter case.
    for (auto f : fields) {
      if (f == key) return f;
    }
    std::string lower = strings::ToLower(key);
    for (auto f : fields) {
      if (strings::ToLower(f) == lower) return f;
    }
    return {};
  }

  const Json& object_;
  std::string where_;
};

// A null element leaves its condition unchanged: still the earlier value at that position, or
// empty when the position is new.
Status decodeCondition(const Json& v, MotionLessAnalysisCondition* c) {
  if (v.is_null()) return Status::Ok();
  if (!v.is_object()) {
    return Status::Errorf("json: cannot decode {} into an element of conditions", v.type_name());
  }
  static const std::vector<std::string_view> kFields = {"regex", "title", "min_duration_secs"};
  ObjectDecoder d(v, "MotionLessAnalysisCondition");
  Status s = d.Field("regex", kFields, [&](const Json& x) { return d.Text(x, "regex", &c->RegexString); });
  if (s.ok()) s = d.Field("title", kFields, [&](const Json& x) { return d.Text(x, "title", &c->Title); });
  if (s.ok()) {
    s = d.Field("min_duration_secs", kFields,
                [&](const Json& x) { return d.Int(x, "min_duration_secs", &c->MinDurationSecs); });
  }
  return s;
}

Status decodeConditions(const Json& v, std::vector<MotionLessAnalysisCondition>* list) {
  if (v.is_null()) {
    // A null list empties the conditions, unlike a null scalar, which keeps its value.
    list->clear();
    return Status::Ok();
  }
  if (!v.is_array()) {
    return Status::Errorf("json: cannot decode {} into field MotionLessAnalysis.conditions of type list",
                          v.type_name());
  }
  // The n-th object lands on the n-th condition already present; entries beyond start empty.
  list->resize(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    Status s = decodeCondition(v[i], &(*list)[i]);
    if (!s.ok()) return s;
  }
  return Status::Ok();
}

Status decodeAnalysis(const Json& v, MotionLessAnalysis* a) {
  if (v.is_null()) return Status::Ok();
  if (!v.is_object()) {
    return Status::Errorf(
        "json: cannot decode {} into field ProfilerConfig.motionless_analysis of type object", v.type_name());
  }
  // Whatever the key order in the file, minimum_count is decoded before conditions, because the
  // fields are visited in this fixed order.
  static const std::vector<std::string_view> kFields = {"minimum_count", "conditions"};
  ObjectDecoder d(v, "MotionLessAnalysis");
  Status s = d.Field("minimum_count", kFields,
                     [&](const Json& x) { return d.Int(x, "minimum_count", &a->MinimumCount); });
  if (s.ok())
    s = d.Field("conditions", kFields, [&](const Json& x) { return decodeConditions(x, &a->Conditions); });
  return s;
}

Status decodeConfig(const Json& v, ProfilerConfig* cfg) {
  if (v.is_null()) return Status::Ok();
  if (!v.is_object()) {
    return Status::Errorf("json: cannot decode {} into the profiler configuration", v.type_name());
  }
  static const std::vector<std::string_view> kFields = {"interval_sec", "count", "motionless_analysis"};
  ObjectDecoder d(v, "ProfilerConfig");
  Status s = d.Field("interval_sec", kFields,
                     [&](const Json& x) { return d.Int(x, "interval_sec", &cfg->IntervalSec); });
  if (s.ok()) s = d.Field("count", kFields, [&](const Json& x) { return d.Int(x, "count", &cfg->Count); });
  if (s.ok()) {
    s = d.Field("motionless_analysis", kFields,
                [&](const Json& x) { return decodeAnalysis(x, &cfg->MotionLessAnalysis); });
  }
  return s;
}

}  // namespace

ProfilerConfig DefaultConfig() {
  ProfilerConfig cfg;
  cfg.IntervalSec = 5;
  cfg.Count = 0;
  cfg.MotionLessAnalysis.MinimumCount = 2;
  // In these RE2 patterns "\\$" matches a literal $ of a nested class name, while unescaped dots
  // match any character.
  cfg.MotionLessAnalysis.Conditions = {
      {"org.vorn.runtime.core.privileged.processor.MessageProcessors.processToApply", "SE-13047 pattern", 10},
      {"org.apache.qpid.jms.JmsConnection.createSession", "Service Bus connector issue #1", 10},
      {"org.apache.qpid.jms.JmsSession.createConsumer", "Service Bus connector issue #2", 10},
      {"org.vorn.service.scheduler.internal.RunnableFutureDecorator.run", "<Skip>", -1},
      {"org.vorn.service.scheduler.internal.AbstractRunnableFutureDecorator.doRun", "<Skip>", -1},
      {"org.vorn.runtime.core.internal.management.stats.DefaultProcessingTimeWatcher\\$ProcessingTimeChecker."
       "run",
       "<Skip>", -1},
      {"com.ostrand.agent.services.AgentTesselManagementService\\$TesselCheckerTask.run", "<Skip>", -1},
      {"org.vorn.runtime.core.internal.streaming.StreamingGhostBuster", "<Skip>", -1},
      {"com.ostrand.wd.logging.appender", "<Skip>", -1},
      {"org.vorn.runtime.core.privileged.processor.IdempotentRedeliveryPolicy", "<Skip>", -1},
      {"org.apache.qpid.jms.util.QpidJMSThreadFactory", "<Skip>", -1},
      {"org.vorn.runtime.core.internal.policy.DefaultPolicyManage", "<Skip>", -1},
      {"com.ostrand.vorn.runtime.gw", "<Skip>", -1},
      {"com.ostrand.(?:logging.aggregator|wd.logging.appender)", "<Skip>", -1},
      {"(?:vorn|qpid|jms)", "Generic motionless vorn thread", 10},
  };
  return cfg;
}

// The file is laid over *this. On a decoding error, fields already decoded stay changed and
// intervalSecTime keeps its old value.
Status ProfilerConfig::Read(const std::string& path) {
  // The administrator names this file, so a link is followed; a FIFO or device is refused.
  auto text = platform::ReadSmallRegularFile(path, kConfigFileLimit, platform::LastLink::kFollow);
  if (!text.ok()) return text.status();
  Json doc;
  try {
    // A parse failure surfaces as an error carrying the JSON library's message.
    doc = Json::parse(*text);
  } catch (const std::exception& e) {
    return Status::Error(e.what());
  }
  Status s = decodeConfig(doc, this);
  if (!s.ok()) return s;
  // The period is kept in nanoseconds: a count of seconds beyond that range is refused.
  constexpr int64_t kMaxIntervalSec = std::chrono::nanoseconds::max().count() / 1000000000;
  if (IntervalSec > kMaxIntervalSec || IntervalSec < -kMaxIntervalSec) {
    return Status::Errorf("json: interval_sec {} is out of range", IntervalSec);
  }
  intervalSecTime = std::chrono::seconds(IntervalSec);
  return Status::Ok();
}

// intervalSecTime is not written, so reading the output back restores IntervalSec and recomputes
// the duration from it.
std::string ProfilerConfig::ToJSON() const {
  Json conditions = Json::array();
  for (const auto& c : MotionLessAnalysis.Conditions) {
    Json o = Json::object();
    o["regex"] = c.RegexString;
    o["title"] = c.Title;
    o["min_duration_secs"] = c.MinDurationSecs;
    conditions.push_back(std::move(o));
  }
  Json analysis = Json::object();
  analysis["minimum_count"] = MotionLessAnalysis.MinimumCount;
  analysis["conditions"] = std::move(conditions);
  Json doc = Json::object();
  // The ordered JSON keeps insertion order, so keys come out as interval_sec, count,
  // motionless_analysis.
  doc["interval_sec"] = IntervalSec;
  doc["count"] = Count;
  doc["motionless_analysis"] = std::move(analysis);
  return json::Indented(doc);
}

Status ProfilerConfig::Save(const std::string& path) const {
  // The text is written to the file whole, with the permissions that fsutil::WritePrivateFile
  // applies.
  return fsutil::WritePrivateFile(path, ToJSON());
}

}  // namespace gleaner::profiler
