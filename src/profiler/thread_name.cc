#include "profiler/thread_name.h"

#include <re2/re2.h>

#include <mutex>
#include <set>

#include "base/logger.h"
#include "base/strings.h"

namespace gleaner::profiler {
namespace {

// Patterns shared by both rule sets.
const char kBracket[] = R"(\[([^]]+)\]\.(.*))";
const char kTrailingNumber[] = R"((\.|#|-)\d+$)";

// Thread names are bytes as jstack wrote them, not always UTF-8: the patterns match bytes, as the
// thread-dump parser's do, so a name with a Latin-1 byte keeps its application and flow.
RE2::Options byteOptions() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  return o;
}

struct Vorn3Patterns {
  RE2 bracket{kBracket, byteOptions()};
  RE2 counter{R"(\(\d+\))", byteOptions()};
  RE2 worker{R"(\.worker\.\d+$)", byteOptions()};
  RE2 trailing{kTrailingNumber, byteOptions()};
};

struct Vorn4Patterns {
  RE2 version4{R"(\[([^\]]+)\]\.([a-zA-Z]+)\.([0-9]+)(: \[([^\]]+)\]\.(.+) @.*)?)", byteOptions()};
  RE2 trailing{kTrailingNumber, byteOptions()};
  RE2 bracket{kBracket, byteOptions()};
};

// Versions whose warning was given: a profile of an uncovered version classifies hundreds of
// thousands of names, and one warning says it all.
struct UncoveredWarnings {
  std::mutex mu;
  std::set<std::string, std::less<>> versions;
};
// Part of the log's own state: which warnings were given in this run of the program.
UncoveredWarnings& uncoveredWarnings() {
  static UncoveredWarnings w;
  return w;
}

void warnUncovered(std::string_view version) {
  auto& w = uncoveredWarnings();
  {
    std::lock_guard lock(w.mu);
    if (!w.versions.emplace(version).second) return;
  }
  log::Warning("parseThreadName vorn version '{}' not covered", version);
}

const Vorn3Patterns& vorn3() {
  static const Vorn3Patterns patterns;
  static const bool logged = (log::Debug("Vorn 3 thread parser regex loaded."), true);
  (void)logged;  // the record is written once, when the patterns are first compiled
  return patterns;
}

const Vorn4Patterns& vorn4() {
  static const Vorn4Patterns patterns;
  static const bool logged = (log::Debug("Vorn 4 thread parser regex loaded."), true);
  (void)logged;  // the record is written once, when the patterns are first compiled
  return patterns;
}

std::string_view group(const re2::StringPiece& piece) { return {piece.data(), piece.size()}; }

// Searches `re` anywhere in `text`; fills up to `n` groups (group 0 is the whole match).
bool search(const RE2& re, std::string_view text, re2::StringPiece* groups, int n) {
  return re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, groups, n);
}

// The text before the first match of `re`, or the text itself; `cut` tells whether it matched.
std::string_view cutBefore(const RE2& re, std::string_view text, bool* cut = nullptr) {
  re2::StringPiece m;
  bool matched = search(re, text, &m, 1);
  if (cut) *cut = matched;
  if (!matched) return text;
  return text.substr(0, static_cast<size_t>(m.data() - text.data()));
}

// Pool of a name without the bracketed application: the name before its trailing number, trimmed
// when a number was cut.
std::string plainPool(const RE2& trailing, std::string_view name) {
  bool cut = false;
  std::string_view pool = cutBefore(trailing, name, &cut);
  return std::string(cut ? strings::TrimSpace(pool) : pool);
}

std::string removeSuffix(std::string text, std::string_view suffix) {
  if (strings::EndsWith(text, suffix)) text.resize(text.size() - suffix.size());
  return text;
}

}  // namespace

ThreadNameParts parseVorn3ThreadName(std::string_view name) {
  const auto& re = vorn3();
  ThreadNameParts parts;
  re2::StringPiece g[3];
  if (!search(re.bracket, name, g, 3)) {
    parts.pool = plainPool(re.trailing, name);
    return parts;
  }
  parts.app = std::string(group(g[1]));
  std::string_view rest = group(g[2]);
  if (size_t stage = rest.find(".stage"); stage != std::string_view::npos) {
    parts.flow = std::string(rest.substr(0, stage));
    parts.pool = std::string(cutBefore(re.trailing, rest));
  } else if (strings::StartsWith(rest, "http.")) {
    re2::StringPiece m;
    if (search(re.counter, rest, &m, 1)) {
      size_t at = static_cast<size_t>(m.data() - rest.data());
      parts.pool = std::string(rest.substr(0, at)) + std::string(rest.substr(at + m.size()));
    } else {
      parts.pool = std::string(rest);
    }
  } else {
    bool cut = false;
    std::string_view before = cutBefore(re.worker, rest, &cut);
    parts.pool = cut ? std::string(before) + ".worker" : std::string(cutBefore(re.trailing, rest));
  }
  parts.found = true;
  return parts;
}

ThreadNameParts parseVorn4ThreadName(std::string_view name) {
  const auto& re = vorn4();
  ThreadNameParts parts;
  re2::StringPiece g[7];
  if (search(re.version4, name, g, 7)) {
    parts.pool = std::string(group(g[2]));
    if (!g[4].empty()) {
      parts.app = std::string(group(g[5]));
      std::string flow(group(g[6]));
      flow = removeSuffix(std::move(flow), ".BLOCKING");
      flow = removeSuffix(std::move(flow), ".CPU_INTENSIVE");
      parts.flow = removeSuffix(std::move(flow), ".CPU_LITE");
    }
    parts.found = true;
    return parts;
  }
  if (!search(re.bracket, name, g, 3)) {
    parts.pool = plainPool(re.trailing, name);
    return parts;
  }
  if (group(g[1]) != "VornRuntime") parts.app = std::string(group(g[1]));
  std::string_view rest = group(g[2]);
  if (size_t sel = rest.find(" SelectorRunner"); sel != std::string_view::npos) {
    std::string_view part = rest.substr(0, sel);
    bool cut = false;
    std::string_view before = cutBefore(re.trailing, part, &cut);
    parts.pool =
        cut ? std::string(strings::TrimSpace(std::string(before) + " SelectorRunner")) : std::string(part);
  } else {
    parts.pool = plainPool(re.trailing, rest);
  }
  parts.found = true;
  return parts;
}

ThreadNameParts parseThreadName(std::string_view vorn_version, std::string_view name) {
  ThreadNameParts parts;
  if (strings::StartsWith(vorn_version, "4")) {
    parts = parseVorn4ThreadName(name);
    if (!parts.found) log::Debug("parseThreadName vorn4 couldn't find app/flow names from tname {}", name);
  } else if (strings::StartsWith(vorn_version, "3")) {
    parts = parseVorn3ThreadName(name);
    if (!parts.found) log::Debug("parseThreadName vorn3 couldn't find app/flow names from tname {}", name);
  } else {
    warnUncovered(vorn_version);
    return parts;
  }
  log::Debug("parseThreadName Vorn {}, tname {}, app '{}' flow '{}'", vorn_version, name, parts.app,
             parts.flow);
  return parts;
}

void forgetUncoveredVersionWarnings() {
  auto& w = uncoveredWarnings();
  std::lock_guard lock(w.mu);
  w.versions.clear();
}

const ThreadNameParts& ThreadNameCache::Classify(const std::string& name) {
  if (log::Enabled(log::Level::kDebug)) {
    uncached_ = parseThreadName(version_, name);
    return uncached_;
  }
  auto it = parts_.find(name);
  if (it == parts_.end()) it = parts_.emplace(name, parseThreadName(version_, name)).first;
  return it->second;
}

}  // namespace gleaner::profiler
