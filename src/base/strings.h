// Small text helpers shared by every module. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gleaner::strings {

// Splits at every occurrence of `sep`; consecutive separators give empty pieces, and an empty
// text gives one empty piece (like Go's strings.Split).
std::vector<std::string> Split(std::string_view text, std::string_view sep);
// The fields of `line` split at runs of spaces and tabs (none before the first or after the last);
// the views point into `line`.
std::vector<std::string_view> Fields(std::string_view line);
// Splits into lines at "\n", dropping one "\r" before each line end.
std::vector<std::string_view> Lines(std::string_view text);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
std::string_view TrimSpace(std::string_view text);
std::string ToLower(std::string_view text);
bool StartsWith(std::string_view text, std::string_view prefix);
bool EndsWith(std::string_view text, std::string_view suffix);
bool Contains(std::string_view text, std::string_view needle);
bool ContainsFold(std::string_view text, std::string_view needle);  // ASCII case-insensitive
// Replaces the first occurrence of `from` with `to`.
std::string ReplaceFirst(std::string_view text, std::string_view from, std::string_view to);
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);
std::optional<int64_t> ParseInt(std::string_view text, int base = 10);
std::optional<double> ParseDouble(std::string_view text);
// Go's {} of a list of texts: "[a b c]".
std::string BracketList(const std::vector<std::string>& items);
// Applies `fn` to every line of `text` (without its "\n") and joins the results with the line
// ends kept: a final newline stays, and no line is added.
std::string MapLines(std::string_view text, const std::function<std::string(std::string_view line)>& fn);

}  // namespace gleaner::strings
