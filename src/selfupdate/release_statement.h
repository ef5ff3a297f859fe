// ReleaseStatement: what a signed release says it is. The publisher signs a small text beside each
// release file (served as "<file URL>.statement", its detached signature as
// "<file URL>.statement.sig") that names the product, version, operating system and architecture
// the file is built for, and the file's size and SHA-256 digest. The list of releases that the
// update service gives is not signed; the statement is, so it is the statement that decides what
// a file is and whether this installation may take it. Plain values and pure functions;
// thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"

namespace gleaner::selfupdate {

// The largest release file the updater accepts, whatever a statement says.
inline constexpr int64_t kMaxReleaseSize = int64_t{512} << 20;
// The largest statement text accepted.
inline constexpr int64_t kMaxStatementSize = 4096;

struct ReleaseStatement {
  std::string name;     // the product, "gleaner"
  std::string version;  // a strict semantic version
  std::string os;       // "linux"
  std::string arch;     // "amd64"
  int64_t size = 0;     // bytes of the file, 1 to kMaxReleaseSize
  std::string sha256;   // of the file, 64 lower-case hexadecimal digits
};

// Parses a statement. The text is exactly these seven lines, in this order, each ended by a line
// feed (no carriage return, no blank line, no space around "=", nothing after the last line):
//
//   format=1
//   name=<product>
//   version=<MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]>
//   os=<operating system>
//   arch=<architecture>
//   size=<bytes, decimal, no leading zero>
//   sha256=<64 lower-case hexadecimal digits>
//
// where name, os and arch are words of letters, digits, ".", "_" and "-". At most
// kMaxStatementSize bytes. Errors name the line and what is wrong with it ("line 3: version
// \"2.8\" is not a strict semantic version").
Result<ReleaseStatement> ParseReleaseStatement(std::string_view text);

// The program an update would replace: what a release's statement must name.
struct Installation {
  std::string name;     // the product, "gleaner"
  std::string version;  // the running version
  std::string os;       // "linux"
  std::string arch;     // "amd64"
  std::string program;  // the program's file, resolved once when the update began
};

// Whether `statement` describes a release that `installation` may install when the service
// offered it as `offered_version`: the same product, operating system and architecture, a version
// of higher precedence than the running one (Semantic Versioning 2.0.0), and the version that was
// offered. Errors: "the statement is for <name>, not <name>"; "the statement is for <os>/<arch>,
// this build is <os>/<arch>"; "the statement is for version <v>, which is not newer than the
// running <v>"; "the statement is for version <v>, not the offered <v>".
Status CheckReleaseStatement(const ReleaseStatement& statement, const Installation& installation,
                             std::string_view offered_version);

}  // namespace gleaner::selfupdate
