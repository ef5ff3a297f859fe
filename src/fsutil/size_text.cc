/*
 * Reads and prints byte sizes as text. ParseSizeText takes leading decimal digits and an optional
 * unit, matched without regard to case, where every multiplier is binary (k is 1024); it rejects
 * bit units and overflow. bytesSizeFromString turns any failure, and zero, into the int64 maximum.
 * ByteSizeText prints a size in the largest binary unit under 1024 of it, whole or with one
 * decimal.
 */
#include "fsutil/size_text.h"

#include <cctype>
#include <limits>
#include <string>

#include "base/logger.h"
#include "base/strings.h"

namespace gleaner::fsutil {
namespace {

struct Unit {
  const char* name;
  int shift;  // multiplier is 1 << shift
};

constexpr Unit kUnits[] = {
    {"", 0},      {"b", 0},         {"byte", 0},       {"k", 10},   {"kb", 10},
    {"kilo", 10}, {"kilobyte", 10}, {"kilobytes", 10}, {"m", 20},   {"mb", 20},
    {"mega", 20}, {"megabyte", 20}, {"megabytes", 20}, {"g", 30},   {"gb", 30},
    {"giga", 30}, {"gigabyte", 30}, {"gigabytes", 30}, {"t", 40},   {"tb", 40},
    {"tera", 40}, {"terabyte", 40}, {"terabytes", 40}, {"p", 50},   {"pb", 50},
    {"peta", 50}, {"petabyte", 50}, {"petabytes", 50}, {"e", 60},   {"eb", 60},
    {"kib", 10},  {"mib", 20},      {"gib", 30},       {"tib", 40}, {"pib", 50},
    {"eib", 60},
};

// A capital prefix with a lower-case "b" reads as bits, which a byte count cannot mean.
constexpr const char* kBitUnits[] = {"Kb", "Mb", "Gb", "Tb", "Pb", "Eb"};

}  // namespace

Result<int64_t> ParseSizeText(std::string_view text) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) {
    return Status::Error("size must start with a digit");
  }
  size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t value = 0;
  for (size_t i = 0; i < digits; ++i) {
    int d = text[i] - '0';
    // value > (kMax - d) / 10 is exactly the case where value * 10 + d would pass the int64
    // maximum.
    if (value > (kMax - d) / 10)
      return Status::Errorf("{} does not fit into 64 bits", text.substr(0, digits));
    value = value * 10 + d;
  }
  // Spaces around the unit are trimmed, so "512 MiB" and "512mib" both read as 512 << 20.
  std::string_view unit = strings::TrimSpace(text.substr(digits));
  // Bit units are matched on the exact case before lowering, so "Mb" fails while "mb" and "MB"
  // both mean megabytes.
  for (const char* bits : kBitUnits) {
    if (unit == bits) return Status::Errorf("unit {} counts bits, not bytes", unit);
  }
  std::string lower = strings::ToLower(unit);
  for (const Unit& u : kUnits) {
    if (lower != u.name) continue;
    // value > kMax >> shift means the shift would pass the int64 maximum: "8e" fails because 8 <<
    // 60 is 2^63.
    if (value > (kMax >> u.shift)) return Status::Errorf("{} does not fit into 64 bits", text);
    return value << u.shift;
  }
  return Status::Errorf("unknown unit \"{}\"", unit);
}

int64_t bytesSizeFromString(std::string_view text) {
  constexpr int64_t kNoSplit = std::numeric_limits<int64_t>::max();
  auto size = ParseSizeText(text);
  if (!size.ok()) {
    log::Debug("can't parse size string {}, {}", text, size.status().message());
    return kNoSplit;
  }
  return *size == 0 ? kNoSplit : *size;
}

}  // namespace gleaner::fsutil

namespace gleaner::fsutil {

std::string ByteSizeText(uint64_t bytes) {
  static constexpr const char* kNames[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return fmt::format("{} bytes", bytes);
  int unit = 0;
  uint64_t whole = bytes >> 10;
  // Each step divides by 1024 until the value is under 1024 or the unit is EiB: 1536 gives "1.5
  // KiB", and 2 << 30 gives "2 GiB".
  while (unit + 1 < 6 && whole >= 1024) {
    whole >>= 10;
    ++unit;
  }
  const uint64_t scale = uint64_t{1} << (10 * (unit + 1));
  if (bytes % scale == 0) return fmt::format("{} {}", bytes / scale, kNames[unit]);
  return fmt::format("{:.1f} {}", static_cast<double>(bytes) / static_cast<double>(scale), kNames[unit]);
}

}  // namespace gleaner::fsutil
