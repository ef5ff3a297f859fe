// A temporary folder for one test, removed with everything in it when the object dies.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace gleaner::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // Writes `content` to path()/relative, creating parent folders; returns the full path.
  std::filesystem::path Write(const std::string& relative, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

// Reads a whole file (empty when missing).
std::string ReadFile(const std::filesystem::path& path);

// The names of the entries of `folder`, sorted (empty when it is missing).
std::vector<std::string> EntryNames(const std::filesystem::path& folder);

}  // namespace gleaner::testing
