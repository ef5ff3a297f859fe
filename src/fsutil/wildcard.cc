/*
 * Matches names against * and ? patterns, retrying only from the last star, and filters a folder
 * listing with it.
 */
#include "fsutil/wildcard.h"

#include <algorithm>

#include "platform/files.h"

namespace gleaner::fsutil {

bool MatchWildcard(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last * swallows one more name character and matching restarts just after
      // it: for 'a*c' on 'abxc', the 'c' is tried at b, then x, then c.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<std::string> MatchingNames(const std::string& folder, std::string_view pattern) {
  std::vector<std::string> matches;
  for (const auto& e : platform::ReadDir(folder).entries) {
    if (MatchWildcard(pattern, e.name)) matches.push_back(e.name);
  }
  std::sort(matches.begin(), matches.end());
  return matches;
}

}  // namespace gleaner::fsutil
