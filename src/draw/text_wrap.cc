#include "draw/text_wrap.h"

#include <algorithm>

namespace gleaner::draw {

size_t Utf8CharLength(std::string_view text, size_t pos) {
  auto c = static_cast<unsigned char>(text[pos]);
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  return pos + n <= text.size() ? n : 1;
}

namespace {

// Cuts `word` into pieces no wider than `max_width`; all but the last go to `lines`, the last is
// returned (it may take more words).
std::string cutWord(std::string_view word, double max_width, const TextMeasure& width,
                    std::vector<std::string>* lines) {
  std::string piece;
  double piece_width = 0;
  for (size_t i = 0; i < word.size();) {
    size_t n = Utf8CharLength(word, i);
    std::string_view ch = word.substr(i, n);
    double w = width(ch);
    if (!piece.empty() && piece_width + w > max_width) {
      lines->push_back(std::move(piece));
      piece.clear();
      piece_width = 0;
    }
    piece.append(ch);
    piece_width += w;
    i += n;
  }
  return piece;
}

}  // namespace

std::vector<std::string> WrapText(std::string_view text, double max_width, const TextMeasure& width) {
  constexpr auto npos = std::string_view::npos;
  std::vector<std::string> lines;
  size_t pos = text.find_first_not_of(' ');
  if (pos == npos) return {""};
  std::string line(text.substr(0, pos));  // the indent goes with the first word
  bool has_word = false;
  std::string_view gap;  // the spaces before the current word
  while (pos != npos) {
    size_t end = std::min(text.find(' ', pos), text.size());
    std::string_view word = text.substr(pos, end - pos);
    std::string candidate = line;
    if (has_word) candidate.append(gap);
    candidate.append(word);
    if (width(candidate) <= max_width) {
      line = std::move(candidate);
    } else if (has_word) {
      lines.push_back(std::move(line));
      line = cutWord(word, max_width, width, &lines);
    } else {
      line = cutWord(candidate, max_width, width, &lines);
    }
    has_word = true;
    pos = text.find_first_not_of(' ', end);
    gap = text.substr(end, (pos == npos ? text.size() : pos) - end);
  }
  lines.push_back(std::move(line));
  return lines;
}

}  // namespace gleaner::draw
