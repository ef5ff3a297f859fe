// File-name patterns: "*" stands for any run of characters and "?" for one character; every
// other character stands for itself. Pure except for the folder listing; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gleaner::fsutil {

// True when the whole of `name` matches `pattern`.
bool MatchWildcard(std::string_view pattern, std::string_view name);

// The names of the entries of `folder` (of any type) that match `pattern`, in byte order. A folder
// that does not exist or cannot be read gives an empty list.
std::vector<std::string> MatchingNames(const std::string& folder, std::string_view pattern);

}  // namespace gleaner::fsutil
