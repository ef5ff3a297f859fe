/*
 * Lexical path cleaning and joining that never touches the file system.
 */
#include "fsutil/paths.h"

#include <vector>

namespace gleaner::fsutil {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    // Splitting at every "/" gives empty parts for repeated, leading and trailing slashes, and
    // these are dropped like ".".
    if (part.empty() || part == ".") {
      // skip
    } else if (part == "..") {
      // A ".." removes the element before it. At the root it is dropped ("/.." gives "/"), while a
      // relative path keeps ".." it cannot resolve ("../a/.." gives "..").
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out.append(parts[i]);
  }
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (auto e : elements) {
    if (e.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined.append(e);
  }
  if (joined.empty()) return "";
  return CleanPath(joined);
}

}  // namespace gleaner::fsutil
