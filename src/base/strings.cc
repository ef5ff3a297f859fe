/*
 * Text helpers built on string_view: splitting, joining, trimming, case folding, replacing and
 * number parsing, each a pure function. Fields, Lines and TrimSpace return views into the caller's
 * text, so that text must outlive their results.
 */
#include "base/strings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>

namespace gleaner::strings {

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // A trailing run of blanks leaves start equal to i, so no empty field is added: "a  b " gives
    // "a" and "b".
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::vector<std::string> Split(std::string_view text, std::string_view sep) {
  std::vector<std::string> out;
  // An empty separator would match at every position without advancing, so the whole text comes
  // back as one piece instead.
  if (sep.empty()) {
    out.emplace_back(text);
    return out;
  }
  size_t start = 0;
  while (true) {
    size_t pos = text.find(sep, start);
    if (pos == std::string_view::npos) {
      // The piece after the last separator is always added: "a,b," gives "a", "b" and "".
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, pos - start));
    start = pos + sep.size();
  }
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t pos = text.find('\n', start);
    size_t end = pos == std::string_view::npos ? text.size() : pos;
    std::string_view line = text.substr(start, end - start);
    // Only one "\r" is dropped, so a line ending in "\r\r\n" keeps one. A final "\n" adds no empty
    // line: "a\nb\n" gives two lines, and an empty text gives none.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return out;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

std::string_view TrimSpace(std::string_view text) {
  // The char is cast to unsigned char first, because isspace on a negative value (a byte above
  // 0x7F) is undefined.
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

std::string ToLower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }
bool EndsWith(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }
bool Contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}
bool ContainsFold(std::string_view text, std::string_view needle) {
  // Both sides are folded byte by byte with tolower before the search, so only single-byte letters
  // compare without case.
  return ToLower(text).find(ToLower(needle)) != std::string::npos;
}

std::string ReplaceFirst(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  size_t pos = out.find(from);
  if (pos != std::string::npos) out.replace(pos, from.size(), to);
  return out;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty `from` would match everywhere without advancing, so the text comes back unchanged.
  if (from.empty()) return std::string(text);
  std::string out;
  size_t start = 0;
  while (true) {
    size_t pos = text.find(from, start);
    if (pos == std::string_view::npos) break;
    out.append(text.substr(start, pos - start));
    out.append(to);
    // The search resumes after the replaced part, so inserted text is never searched again:
    // ReplaceAll("aa", "a", "aa") gives "aaaa".
    start = pos + from.size();
  }
  out.append(text.substr(start));
  return out;
}

std::optional<int64_t> ParseInt(std::string_view text, int base) {
  // from_chars takes no leading "+", so one is stripped here; "+-5" still fails. Empty text, any
  // byte left after the digits and a value outside int64 all give nullopt.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<double> ParseDouble(std::string_view text) {
  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Unlike ParseInt, a leading "+" is refused here, as are surrounding spaces.
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::string BracketList(const std::vector<std::string>& items) { return "[" + Join(items, " ") + "]"; }

std::string MapLines(std::string_view text, const std::function<std::string(std::string_view line)>& fn) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    out += fn(text.substr(start, end - start));
    if (nl == std::string_view::npos) break;
    // The "\n" is put back only where the input had one, so a final newline stays and none is
    // added.
    out += '\n';
    start = nl + 1;
  }
  return out;
}

}  // namespace gleaner::strings
