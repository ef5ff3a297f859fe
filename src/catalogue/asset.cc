/*
 * Decodes the catalogue's JSON answer into an Asset and reads RFC 3339 times for its two date
 * members. ParseAsset parses the whole text first, then passes each member through a typed
 * decoder. A decoder leaves the field as it was when the member is absent or null, and fails with
 * a message naming the member when its type is wrong. The date decoder runs the text decoder and
 * then ParseRFC3339, and version comparisons go to the semver helpers.
 */
#include "catalogue/asset.h"

#include <nlohmann/json.hpp>

#include "base/clamped_time.h"
#include "base/semver.h"

namespace gleaner::catalogue {
namespace {

using nlohmann::json;

// Reads exactly n decimal digits starting at pos into *out, and leaves *out unchanged on failure:
// the range runs past the end or holds a non-digit. For example ("2024-05", 0, 4) gives 2024.
// Callers here ask for 2 or 4 digits, so the int cannot overflow.
bool digits(std::string_view s, size_t pos, size_t n, int* out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; i++) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

// A missing or null member is not an error and leaves *out as it was, so the Asset's default value
// stays.
Status decodeText(const json& obj, const char* key, std::string* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return Status::Ok();
  if (!it->is_string()) return Status::Errorf("cannot decode member \"{}\": not a string", key);
  *out = it->get<std::string>();
  return Status::Ok();
}

Status decodeFlag(const json& obj, const char* key, bool* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return Status::Ok();
  if (!it->is_boolean()) return Status::Errorf("cannot decode member \"{}\": not a boolean", key);
  *out = it->get<bool>();
  return Status::Ok();
}

Status decodeTime(const json& obj, const char* key, std::chrono::system_clock::time_point* out) {
  std::string text;
  // Presence is taken separately because decodeText succeeds on an absent member and leaves text
  // empty, which ParseRFC3339 would reject.
  bool present = obj.contains(key) && !obj.at(key).is_null();
  if (Status s = decodeText(obj, key, &text); !s.ok()) return s;
  if (!present) return Status::Ok();
  auto t = ParseRFC3339(text);
  if (!t) return Status::Errorf("cannot decode member \"{}\": {:?} is not an RFC 3339 time", key, text);
  *out = *t;
  return Status::Ok();
}

}  // namespace

int Asset::Compare(std::string_view version) const {
  // An invalid own Version returns 0 at once, so a malformed catalogue version never ranks above
  // `version`.
  if (!semver::IsValid(Version)) return 0;
  return semver::Compare(Version, version);
}

bool Asset::IsValidVersion(std::string_view version) const { return semver::IsValid(version); }

std::optional<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view s) {
  int y, mo, d, h, mi, sec;
  // The fixed prefix YYYY-MM-DDTHH:MM:SS fills positions 0 to 18. Requiring at least 20 characters
  // makes s[19] readable for the fraction and zone checks below, so the shortest accepted text is
  // a whole-second time ending in Z.
  if (!digits(s, 0, 4, &y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, &mo) || s[7] != '-' ||
      !digits(s, 8, 2, &d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, &h) || s[13] != ':' ||
      !digits(s, 14, 2, &mi) || s[16] != ':' || !digits(s, 17, 2, &sec)) {
    return std::nullopt;
  }
  using namespace std::chrono;
  year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  // year_month_day::ok rejects impossible dates such as February 30, and a leap second of 60 is
  // rejected too.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  size_t pos = 19;
  nanoseconds frac{0};
  if (s[pos] == '.') {
    pos++;
    size_t start = pos;
    int64_t ns = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the ninth are read but ignored, which truncates to nanoseconds. Shorter
      // fractions are scaled up by the loop below: ".5" gives 5, then 500000000 ns.
      if (pos - start < 9) ns = ns * 10 + (s[pos] - '0');
      pos++;
    }
    if (pos == start) return std::nullopt;
    for (size_t i = pos - start; i < 9; i++) ns *= 10;
    frac = nanoseconds(ns);
  }
  minutes offset{0};
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    pos++;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    // The offset must be exactly +HH:MM or -HH:MM. For "+01:00" the result is 60 minutes, which is
    // subtracted below to turn the local reading into UTC: 14:05+01:00 becomes 13:05Z.
    if (!digits(s, pos + 1, 2, &oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, &om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = minutes(oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // Years up to 9999 fit in seconds; the clock's nanoseconds end in 2262.
  sys_seconds t = sys_days(ymd) + hours(h) + minutes(mi) + seconds(sec) - offset;
  return ClampedTime(t.time_since_epoch().count(), frac.count());
}

Result<Asset> ParseAsset(std::string_view json_text) {
  json doc;
  try {
    doc = json::parse(json_text.begin(), json_text.end());
  } catch (const json::exception& e) {
    return Status::Error(e.what());
  }
  Asset a;
  // A JSON null document gives an empty Asset rather than an error.
  if (doc.is_null()) return a;
  if (!doc.is_object()) return Status::Errorf("cannot decode {} into an asset", doc.type_name());
  for (auto [key, field] : {std::pair{"groupId", &a.GroupID},
                            {"assetId", &a.AssetID},
                            {"version", &a.Version},
                            {"minorVersion", &a.MinorVersion},
                            {"description", &a.Description},
                            {"name", &a.Name},
                            {"type", &a.Type}}) {
    if (Status s = decodeText(doc, key, field); !s.ok()) return s;
  }
  if (Status s = decodeFlag(doc, "isPublic", &a.IsPublic); !s.ok()) return s;
  if (Status s = decodeTime(doc, "createdDate", &a.CreatedDate); !s.ok()) return s;
  if (Status s = decodeTime(doc, "updatedDate", &a.UpdatedDate); !s.ok()) return s;
  return a;
}

}  // namespace gleaner::catalogue
