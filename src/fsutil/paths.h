// Native path building. Where the tool joins path elements with "/" and turns separators into the
// native one, it builds a cleaned native path: on Linux "/" stays, repeated separators and "."
// elements go, ".." elements are resolved lexically, and an empty element is dropped. Pure; thread-safe.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace gleaner::fsutil {

// Joins the elements with "/" and cleans the result (like Go's filepath.Join). Empty elements are
// dropped; an all-empty join gives "".
std::string JoinPath(std::initializer_list<std::string_view> elements);
// Cleans one path: "a//b/./c/../d" gives "a/b/d"; "" gives ".".
std::string CleanPath(std::string_view path);

}  // namespace gleaner::fsutil
