#include "base/semver.h"

#include <algorithm>

namespace gleaner::semver {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdentChar(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool allDigits(std::string_view s) {
  for (char c : s) {
    if (!isDigit(c)) return false;
  }
  return !s.empty();
}

// Takes a decimal number without leading zeros from the front of `text`.
std::optional<std::string> takeNumber(std::string_view& text) {
  size_t n = 0;
  while (n < text.size() && isDigit(text[n])) n++;
  if (n == 0 || (n > 1 && text[0] == '0')) return std::nullopt;
  std::string out(text.substr(0, n));
  text.remove_prefix(n);
  return out;
}

// Splits dot-separated identifiers; each must be non-empty and made of identifier characters.
// Numeric pre-release identifiers must not have leading zeros.
std::optional<std::vector<std::string>> takeIdentifiers(std::string_view text, bool prerelease) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    std::string_view id =
        text.substr(start, dot == std::string_view::npos ? text.size() - start : dot - start);
    if (id.empty()) return std::nullopt;
    for (char c : id) {
      if (!isIdentChar(c)) return std::nullopt;
    }
    if (prerelease && allDigits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    out.emplace_back(id);
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

int compareNumbers(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int comparePrerelease(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() || b.empty()) {
    // A version without a pre-release part ranks above the same version with one.
    if (a.empty() && b.empty()) return 0;
    return a.empty() ? 1 : -1;
  }
  for (size_t i = 0; i < a.size() && i < b.size(); i++) {
    bool an = allDigits(a[i]);
    bool bn = allDigits(b[i]);
    int c;
    if (an && bn) {
      c = compareNumbers(a[i], b[i]);
    } else if (an != bn) {
      c = an ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else {
      c = a[i].compare(b[i]);
      c = c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (c != 0) return c;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

std::optional<Version> Parse(std::string_view text) {
  Version v;
  auto major = takeNumber(text);
  if (!major) return std::nullopt;
  v.major = *major;
  v.minor = "0";
  v.patch = "0";
  if (text.empty()) return v;
  if (text[0] != '.') return std::nullopt;
  text.remove_prefix(1);
  auto minor = takeNumber(text);
  if (!minor) return std::nullopt;
  v.minor = *minor;
  if (text.empty()) return v;
  if (text[0] != '.') return std::nullopt;  // shorthand forms carry no pre-release or build
  text.remove_prefix(1);
  auto patch = takeNumber(text);
  if (!patch) return std::nullopt;
  v.patch = *patch;
  if (!text.empty() && text[0] == '-') {
    size_t end = text.find('+');
    auto ids =
        takeIdentifiers(text.substr(1, end == std::string_view::npos ? text.size() - 1 : end - 1), true);
    if (!ids) return std::nullopt;
    v.prerelease = std::move(*ids);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  }
  if (!text.empty() && text[0] == '+') {
    if (!takeIdentifiers(text.substr(1), false)) return std::nullopt;
    v.build = std::string(text.substr(1));
    text = {};
  }
  if (!text.empty()) return std::nullopt;
  return v;
}

bool IsValid(std::string_view text) { return Parse(text).has_value(); }

std::optional<Version> ParseStrict(std::string_view text) {
  std::string_view core = text.substr(0, text.find_first_of("-+"));
  if (std::count(core.begin(), core.end(), '.') != 2) return std::nullopt;
  return Parse(text);
}

int Compare(const Version& a, const Version& b) {
  if (int c = compareNumbers(a.major, b.major)) return c;
  if (int c = compareNumbers(a.minor, b.minor)) return c;
  if (int c = compareNumbers(a.patch, b.patch)) return c;
  return comparePrerelease(a.prerelease, b.prerelease);
}

int Compare(std::string_view a, std::string_view b) {
  auto va = Parse(a);
  auto vb = Parse(b);
  if (!va || !vb) {
    if (!va && !vb) return 0;
    return va ? 1 : -1;
  }
  return Compare(*va, *vb);
}

}  // namespace gleaner::semver
