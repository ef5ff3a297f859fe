/*
 * Reads facts out of a bundle's host reports by scanning their lines for fixed labels and keeping
 * only values that parse. The keystore reader decodes the store without a password and takes the
 * first certificate of each key entry's chain. LargestFiles is fed the listing one line at a time.
 * It counts every file line, keeps only the largest `count` files in a min-heap, and sorts them
 * only when Result is called.
 */
#include "inspect/host_facts.h"

#include <algorithm>
#include <sstream>
#include <variant>

#include "base/strings.h"
#include "keystore/certificate.h"
#include "keystore/keystore.h"

namespace gleaner::inspect {
namespace {

// The value after "<label>:" on a line that starts with it.
std::optional<std::string_view> after(std::string_view line, std::string_view label) {
  // The label includes its colon: after("Free: 120 MBytes", "Free:") gives "120 MBytes".
  if (!strings::StartsWith(line, label)) return std::nullopt;
  return strings::TrimSpace(line.substr(label.size()));
}

bool greater(const ListedFile& a, const ListedFile& b) { return a.bytes > b.bytes; }

}  // namespace

// Only the first matching line counts, and its value is what follows the last colon: "Total open
// files of pid 4711: 312" gives 312.
std::optional<int64_t> ReadOpenFileCount(std::string_view text) {
  for (std::string_view line : strings::Lines(text)) {
    if (!strings::StartsWith(line, "Total open files of pid ")) continue;
    size_t colon = line.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return strings::ParseInt(strings::TrimSpace(line.substr(colon + 1)));
  }
  return std::nullopt;
}

FdLimit ReadOpenFileLimit(std::string_view text) {
  FdLimit limit;
  for (std::string_view line : strings::Lines(text)) {
    if (!strings::StartsWith(line, "Max open files")) continue;
    // 14 is the length of "Max open files". The next two fields are soft and hard, so "Max open
    // files 1024 4096 files" gives 1024 and 4096. A value such as "unlimited" does not parse and
    // stays absent, and a later matching line overwrites an earlier one.
    std::vector<std::string_view> w = strings::Fields(line.substr(14));
    if (w.size() >= 1) limit.soft = strings::ParseInt(w[0]);
    if (w.size() >= 2) limit.hard = strings::ParseInt(w[1]);
  }
  return limit;
}

DiskFacts ReadDiskUsage(std::string_view text) {
  DiskFacts d;
  auto mib = [](std::string_view v) {
    return strings::ParseInt(strings::TrimSpace(strings::ReplaceAll(v, "MBytes", "")));
  };
  for (std::string_view line : strings::Lines(text)) {
    if (auto v = after(line, "Base path:")) d.base_path = std::string(*v);
    if (auto v = after(line, "Free:")) d.free_mib = mib(*v);
    if (auto v = after(line, "Size:")) d.size_mib = mib(*v);
    if (auto v = after(line, "Usage:")) {
      std::vector<std::string_view> w = strings::Fields(*v);
      if (!w.empty()) d.usage_percent = strings::ParseDouble(w[0]);
    }
  }
  return d;
}

// Each "Known Issue # " line opens a new issue, which later Name, Description and tab-indented
// lines fill; lines before the first header are ignored.
std::vector<KnownIssue> ReadKnownIssues(std::string_view text) {
  std::vector<KnownIssue> issues;
  for (std::string_view line : strings::Lines(text)) {
    if (strings::StartsWith(line, "Known Issue # ")) {
      issues.emplace_back();
    } else if (issues.empty()) {
      continue;
    } else if (auto v = after(line, "Name : ")) {
      issues.back().name = std::string(*v);
    } else if (auto d = after(line, "Description : ")) {
      issues.back().description = std::string(*d);
    } else if (strings::StartsWith(line, "\t")) {
      issues.back().affected.emplace_back(strings::TrimSpace(line));
    }
  }
  return issues;
}

std::vector<CertificateFacts> ReadKeystoreCertificates(std::string_view bytes) {
  std::vector<CertificateFacts> out;
  std::istringstream in{std::string(bytes)};
  Result<keystore::KeyStore> store = keystore::DecodeNoPass(in);
  // A store that does not decode gives an empty list. Non-key entries, empty chains and
  // certificates that do not parse are skipped.
  if (!store.ok()) return out;
  for (const auto& [alias, entry] : *store) {
    const auto* key = std::get_if<keystore::PrivateKeyEntry>(&entry);
    if (!key || key->CertChain.empty()) continue;
    Result<keystore::CertificateInfo> info = keystore::ParseCertificate(key->CertChain.front().Content);
    if (!info.ok()) continue;
    out.push_back({alias, info->Subject, info->NotAfter});
  }
  return out;
}

void LargestFiles::Line(std::string_view line) {
  std::vector<std::string> parts = strings::Split(line, " | ");
  if (parts.size() < 5 || parts[1].empty()) return;  // a folder has no digest
  std::optional<int64_t> size = strings::ParseInt(parts[2]);
  if (!size || *size < 0) return;
  ++files_;
  bytes_ += static_cast<uint64_t>(*size);
  // The path is the rest of the line: it may itself hold " | ".
  size_t at = 0;
  // The split gave at least five parts, so four separators exist and find never yields npos here;
  // "a | d | 10 | t | x | y" gives the path "x | y".
  for (int i = 0; i < 4; ++i) at = line.find(" | ", at) + 3;
  ListedFile f{std::string(line.substr(at)), static_cast<uint64_t>(*size)};
  // The front is the smallest file kept. A new file replaces it only when strictly larger, so on
  // equal sizes the earlier file stays, and a count of 0 keeps none.
  if (heap_.size() < count_) {
    heap_.push_back(std::move(f));
    std::push_heap(heap_.begin(), heap_.end(), greater);
  } else if (count_ > 0 && f.bytes > heap_.front().bytes) {
    std::pop_heap(heap_.begin(), heap_.end(), greater);
    heap_.back() = std::move(f);
    std::push_heap(heap_.begin(), heap_.end(), greater);
  }
}

std::vector<ListedFile> LargestFiles::Result() const {
  std::vector<ListedFile> out = heap_;
  std::sort(out.begin(), out.end(), greater);
  return out;
}

}  // namespace gleaner::inspect
