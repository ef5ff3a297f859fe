/*
 * Turns a signed statement's text into a ReleaseStatement and decides whether that statement fits
 * the running installation. ParseReleaseStatement walks the text one line at a time against the
 * fixed key order in kKeys. It checks each line's key and "=" itself, then hands the value to
 * takeValue, which validates it by key and stores it in the output. The first bad line ends
 * parsing with an error for that line. CheckReleaseStatement is a separate pure comparison of a
 * statement with an Installation and the version the service offered.
 */
#include "selfupdate/release_statement.h"

#include <algorithm>
#include <array>
#include <optional>

#include "base/semver.h"
#include "base/strings.h"

namespace gleaner::selfupdate {
namespace {

// The only order the lines may come in; line n must carry kKeys[n - 1], and takeValue picks its
// check from the same entry, so reordering or resizing this array changes the accepted format.
constexpr std::array<std::string_view, 7> kKeys = {"format", "name", "version", "os",
                                                   "arch",   "size", "sha256"};
// The format line's value is compared as text, so "01" or "1.0" is refused.
constexpr std::string_view kFormat = "1";

// ASCII letters and digits plus '.', '_' and '-'; a space, '/', '=' or any non-ASCII byte makes
// the value fail.
bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// An empty value fails, so "os=" is an error, not an empty operating system.
bool isWord(std::string_view v) { return !v.empty() && std::all_of(v.begin(), v.end(), isWordChar); }

// Only lower-case digits pass, so an upper-case digest is refused here instead of failing the
// string comparison against the downloaded file's digest later.
bool isLowerHexDigest(std::string_view v) {
  return v.size() == 64 && std::all_of(v.begin(), v.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// A decimal count of bytes from 1 to kMaxReleaseSize, without sign or leading zero.
std::optional<int64_t> byteCount(std::string_view v) {
  // Eighteen digits at most keeps ParseInt inside int64, since the largest 18-digit number is
  // below 2^63 - 1. The leading-zero test also refuses "0", so zero never gets through: "042" and
  // "0" fail here, "1024" goes on.
  if (v.empty() || v.size() > 18 || v[0] == '0') return std::nullopt;
  // Only digits pass, so signs, spaces and underscores are refused whatever ParseInt would make of
  // them.
  if (!std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::optional<int64_t> n = strings::ParseInt(v);
  // kMaxReleaseSize is 512 << 20 = 536870912, so "536870912" passes and "536870913" is refused.
  if (!n || *n > kMaxReleaseSize) return std::nullopt;
  return n;
}

// Checks the value of line `line` (1-based) with key kKeys[line - 1] and stores it.
Status takeValue(ReleaseStatement& out, size_t line, std::string_view value) {
  // line is 1 to kKeys.size() here, as the parser only calls this from its loop over kKeys.
  const std::string_view key = kKeys[line - 1];
  // Captures line, key and value by reference, so each branch only says what was expected.
  auto bad = [&](std::string_view what) {
    return Status::Errorf("line {}: {} {:?} is not {}", line, key, value, what);
  };
  // The format line is checked but not stored; ReleaseStatement has no field for it.
  if (key == "format") {
    if (value != kFormat) return bad("1, the only format known");
  } else if (key == "name" || key == "os" || key == "arch") {
    if (!isWord(value)) return bad("a word of letters, digits, \".\", \"_\" and \"-\"");
    (key == "name" ? out.name : key == "os" ? out.os : out.arch) = std::string(value);
  } else if (key == "version") {
    // Only the syntax is checked here and the text is kept as given; CheckReleaseStatement parses
    // it again to compare precedence.
    if (!semver::ParseStrict(value)) return bad("a strict semantic version");
    out.version = std::string(value);
  } else if (key == "size") {
    std::optional<int64_t> n = byteCount(value);
    if (!n) return bad(fmt::format("a number of bytes from 1 to {}", kMaxReleaseSize));
    // This number later bounds the file request's body and must equal the received byte count.
    out.size = *n;
  } else if (!isLowerHexDigest(value)) {
    return bad("64 lower-case hexadecimal digits");
  } else {
    out.sha256 = std::string(value);
  }
  return Status::Ok();
}

}  // namespace

// Each line must end in '\n', so a last line without one is reported as missing, and a "\r\n"
// ending leaves '\r' in the value, where it fails every value check.
Result<ReleaseStatement> ParseReleaseStatement(std::string_view text) {
  // The size is bounded before any scanning, so an oversized text fails whole rather than at some
  // line.
  if (static_cast<int64_t>(text.size()) > kMaxStatementSize)
    return Status::Errorf("the statement has more than {} bytes", kMaxStatementSize);
  ReleaseStatement out;
  std::string_view rest = text;
  for (size_t line = 1; line <= kKeys.size(); line++) {
    const size_t end = rest.find('\n');
    if (end == std::string_view::npos)
      return Status::Errorf("line {}: missing, or not ended by a line feed", line);
    const std::string_view content = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    const std::string_view key = kKeys[line - 1];
    // substr(key.size(), 1) is empty when the line is just the key, so "name" fails like "name:x".
    // A longer key that only starts with the expected one, such as "names=x", fails because the
    // next character is not '='.
    if (!strings::StartsWith(content, key) || content.substr(key.size(), 1) != "=")
      return Status::Errorf("line {}: expected \"{}=\"", line, key);
    // The value is everything after the first "=", taken verbatim; a second "=" stays in it and
    // fails the word, number, digest and format checks.
    if (Status s = takeValue(out, line, content.substr(key.size() + 1)); !s.ok()) return s;
  }
  if (!rest.empty()) return Status::Errorf("line {}: nothing may follow the sha256 line", kKeys.size() + 1);
  return out;
}

// The checks run in the order product, platform, running version, offered version, and only the
// first mismatch is reported.
Status CheckReleaseStatement(const ReleaseStatement& statement, const Installation& installation,
                             std::string_view offered_version) {
  if (statement.name != installation.name)
    return Status::Errorf("the statement is for {}, not {}", statement.name, installation.name);
  if (statement.os != installation.os || statement.arch != installation.arch) {
    return Status::Errorf("the statement is for {}/{}, this build is {}/{}", statement.os, statement.arch,
                          installation.os, installation.arch);
  }
  std::optional<semver::Version> running = semver::ParseStrict(installation.version);
  std::optional<semver::Version> stated = semver::ParseStrict(statement.version);
  // A running version that does not parse is reported before the statement's version is looked at.
  if (!running)
    return Status::Errorf("the running version {:?} is not a strict semantic version", installation.version);
  // Compare must be above zero. A statement for 2.8.0 against a running 2.8.0 is refused like an
  // older one, and a stated version that does not parse gets the same message.
  if (!stated || semver::Compare(*stated, *running) <= 0) {
    return Status::Errorf("the statement is for version {}, which is not newer than the running {}",
                          statement.version, installation.version);
  }
  // Compared as text, so "2.8.0+b1" and "2.8.0" differ here even when their precedence is equal.
  if (statement.version != offered_version)
    return Status::Errorf("the statement is for version {}, not the offered {}", statement.version,
                          offered_version);
  return Status::Ok();
}

}  // namespace gleaner::selfupdate
