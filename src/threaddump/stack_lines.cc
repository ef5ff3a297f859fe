/*
 * Builds StackLines from views or strings and turns them back into text. Both constructors sum the
 * line lengths first, so reserve grows the buffer and line ends once before the lines are
 * appended.
 */
#include "threaddump/stack_lines.h"

namespace gleaner::threaddump {

StackLines::StackLines(std::initializer_list<std::string_view> lines) {
  size_t bytes = 0;
  for (std::string_view l : lines) bytes += l.size();
  reserve(lines.size(), bytes);
  for (std::string_view l : lines) push_back(l);
}

StackLines::StackLines(const std::vector<std::string>& lines) {
  size_t bytes = 0;
  for (const std::string& l : lines) bytes += l.size();
  reserve(lines.size(), bytes);
  for (const std::string& l : lines) push_back(l);
}

std::string StackLines::Join(std::string_view separator) const {
  std::string out;
  if (empty()) return out;
  // The text plus one separator between each pair of lines; the empty() check keeps size() - 1
  // from wrapping.
  out.reserve(text_.size() + (size() - 1) * separator.size());
  for (size_t i = 0; i < size(); ++i) {
    if (i > 0) out.append(separator);
    out.append((*this)[i]);
  }
  return out;
}

std::vector<std::string> StackLines::ToStrings() const { return {begin(), end()}; }

}  // namespace gleaner::threaddump
