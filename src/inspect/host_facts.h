// Readers of the host and runtime-home reports in a bundle: the open descriptors and their limit,
// the disk usage, the known issues, the agent's certificates, and the largest files of the
// listing. Each takes the file's text (the listing line by line) and never fails: what does not
// read is left out. Pure functions; thread-safe unless a type says otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gleaner::inspect {

// The count of "Total open files of pid <pid>: <n>" (the collectors' "lsof_<pid>.txt").
std::optional<int64_t> ReadOpenFileCount(std::string_view text);

struct FdLimit {
  std::optional<int64_t> soft;  // absent when "unlimited" or missing
  std::optional<int64_t> hard;
};
// The "Max open files" line of a /proc limits listing ("ulimit_<pid>.txt").
FdLimit ReadOpenFileLimit(std::string_view text);

struct DiskFacts {
  std::string base_path;
  std::optional<double> usage_percent;
  std::optional<int64_t> free_mib;
  std::optional<int64_t> size_mib;
};
// The disk-usage report ("diskusage_<pid>.txt": "Base path:", "Free:", "Size:", "Usage: <n> %").
DiskFacts ReadDiskUsage(std::string_view text);

struct KnownIssue {
  std::string name;
  std::string description;
  std::vector<std::string> affected;
};
// The known-issues report ("known_issues_<pid>.txt").
std::vector<KnownIssue> ReadKnownIssues(std::string_view text);

struct CertificateFacts {
  std::string alias;
  std::string subject;
  std::chrono::sys_seconds not_after;
};
// The certificates of the key entries of a JKS keystore (the agent's "conf/vorn-agent.jks"),
// read without its password; empty when the bytes are no such store.
std::vector<CertificateFacts> ReadKeystoreCertificates(std::string_view bytes);

struct ListedFile {
  std::string path;
  uint64_t bytes = 0;
};

// The largest files of the listing ("listing_<pid>.txt": "name | sha256 | size | time | path"
// lines; folders have no digest), fed line by line. Keeps `count` of them. Not synchronised.
class LargestFiles {
 public:
  explicit LargestFiles(size_t count = 25) : count_(count) {}
  void Line(std::string_view line);
  // Largest first.
  std::vector<ListedFile> Result() const;
  int64_t files() const { return files_; }
  uint64_t bytes() const { return bytes_; }

 private:
  size_t count_;
  std::vector<ListedFile> heap_;  // a min-heap by bytes
  int64_t files_ = 0;
  uint64_t bytes_ = 0;
};

}  // namespace gleaner::inspect
