/*
 * Turns bundle entry names into printable labels and checks them for parts that would make them
 * unsafe to read as relative paths, returning the first problem found as a short phrase.
 */
#include "inspect/entry_name.h"

#include "base/strings.h"
#include "base/text_cleaner.h"

namespace gleaner::inspect {

std::string EntryLabel(std::string_view name) { return text::Clean(name, text::Policy::kTerminal); }

std::string NameProblem(std::string_view name) {
  if (name.empty()) return "empty name";
  if (!text::IsValidUtf8(name)) return "name that is not UTF-8";
  if (!text::IsPlainUtf8(name)) return "name with control characters";
  if (name.front() == '/') return "absolute name";
  if (name.find('\\') != std::string_view::npos) return "name with a backslash";
  // Only the second byte is tested, so "C:x" fails here while "ab:c" passes on.
  if (name.size() >= 2 && name[1] == ':') return "name with a drive letter";
  // Only one final slash is forgiven: "a//" becomes "a/", whose empty last part fails below.
  if (name.back() == '/') name.remove_suffix(1);
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part == "..") return "name with ..";
    if (part.empty() || part == ".") return "name with an empty or \".\" part";
    start = end + 1;
  }
  return "";
}

std::string_view BaseName(std::string_view name) {
  if (!name.empty() && name.back() == '/') name.remove_suffix(1);
  size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace gleaner::inspect
