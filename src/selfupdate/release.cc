/*
 * Decodes the service's release list and chooses a release. ParseReleases parses the text and
 * builds each element with releaseOf, whose field readers throw invalid_argument on a wrong type.
 * The single try block in ParseReleases turns those exceptions, and JSON syntax errors, into one
 * error status. IsSafeReleasePath checks a path before it is appended to an address. SelectRelease
 * returns the first release in the list that is newer than the running version and matches the
 * code.
 */
#include "selfupdate/release.h"

#include <nlohmann/json.hpp>

#include "base/logger.h"
#include "base/semver.h"
#include "base/strings.h"

namespace gleaner::selfupdate {
namespace {

constexpr const char* kNotSemver = "not a MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD] semantic version";

void readText(const nlohmann::json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  // A missing or null member leaves `out` at its default; any other non-string type throws.
  if (it == obj.end() || it->is_null()) return;
  if (!it->is_string()) throw std::invalid_argument(fmt::format("\"{}\" is not a string", key));
  out = it->get<std::string>();
}

void readInt(const nlohmann::json& obj, const char* key, int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return;
  // Accepts signed integers and unsigned ones up to INT64_MAX; 18446744073709551615 and floating
  // values such as 1.0 both throw.
  if (it->is_number_integer() && !(it->is_number_unsigned() && it->get<uint64_t>() > INT64_MAX)) {
    out = it->get<int64_t>();
    return;
  }
  throw std::invalid_argument(fmt::format("\"{}\" is not a 64-bit integer", key));
}

Release releaseOf(const nlohmann::json& obj) {
  Release r;
  // A null element yields an all-empty Release rather than an error.
  if (obj.is_null()) return r;
  if (!obj.is_object()) throw std::invalid_argument("a release is not an object");
  readText(obj, "version", r.Version);
  readText(obj, "arch", r.Arch);
  readText(obj, "os", r.OS);
  readText(obj, "name", r.Name);
  readText(obj, "path", r.Path);
  readInt(obj, "size", r.Size);
  readText(obj, "changelog", r.Changelog);
  return r;
}

}  // namespace

Result<std::vector<Release>> ParseReleases(std::string_view json_text) {
  try {
    nlohmann::json doc = nlohmann::json::parse(json_text);
    std::vector<Release> out;
    // The document "null" decodes to an empty list.
    if (doc.is_null()) return out;
    if (!doc.is_array()) return Status::Error("the answer is not a list of releases");
    for (const nlohmann::json& item : doc) out.push_back(releaseOf(item));
    return out;
  } catch (const std::exception& e) {
    return Status::Error(e.what());
  }
}

bool IsSafeReleasePath(std::string_view path) {
  // Rejects "", "/", "a/b" and "//x".
  if (path.size() < 2 || path[0] != '/' || path[1] == '/') return false;
  for (unsigned char c : path) {
    // c is unsigned, so bytes of 0x80 and above (UTF-8) pass; control bytes below 0x20, DEL,
    // backslash and "@" fail.
    if (c < 0x20 || c == 0x7f || c == '\\' || c == '@') return false;
  }
  // Splitting after the leading slash makes "/a/../b" fail on its ".." segment; empty segments
  // such as those in "/a//b" still pass.
  for (const std::string& segment : strings::Split(path.substr(1), "/")) {
    if (segment == "." || segment == "..") return false;
  }
  return true;
}

Result<std::optional<Release>> SelectRelease(const std::vector<Release>& releases, std::string_view running,
                                             const Code& code) {
  // Returns before `running` is parsed, so an invalid running version is not an error when the
  // list is empty.
  if (releases.empty()) return std::optional<Release>();
  std::optional<semver::Version> current = semver::ParseStrict(running);
  if (!current) return Status::Errorf("error making version from {}, {}", running, kNotSemver);
  // The first match in list order wins, not the highest version.
  for (const Release& r : releases) {
    std::optional<semver::Version> v = semver::ParseStrict(r.Version);
    if (!v) {
      log::Debug("error making version from {}, {}", r.Version, kNotSemver);
      continue;
    }
    // The comparison is strict, so a release equal to the running version is never chosen.
    if (semver::Compare(*v, *current) > 0 && r.OS == code.OS && r.Arch == code.Arch && r.Name == code.Product)
      return std::optional<Release>(r);
  }
  return std::optional<Release>();
}

}  // namespace gleaner::selfupdate
