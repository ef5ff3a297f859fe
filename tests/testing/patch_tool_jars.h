// Stand-ins for the maker's patch checking tool, built with the JDK into a temporary folder: tiny
// jars that print a clean report, a clash report, a complaint on standard error, a JVM notice on
// standard error, or never end. Build() runs javac and jar once; not thread-safe.
#pragma once

#include <string>

#include "testing/temp_dir.h"

namespace gleaner::testing {

enum class ToolJar { kClean, kClash, kStderr, kNotice, kHang };

class PatchToolJars {
 public:
  // Compiles the jars; false with a reason in error() when the JDK could not.
  bool Build();
  // The path of one jar, its bytes and their SHA-256 (lower-case hex).
  std::string Path(ToolJar jar) const;
  std::string Bytes(ToolJar jar) const;
  std::string Sha256(ToolJar jar) const;
  // The JDK that built them (its bin holds java).
  std::string JdkHome() const;
  const std::string& error() const { return error_; }

 private:
  TempDir dir_;
  std::string error_;
};

}  // namespace gleaner::testing
