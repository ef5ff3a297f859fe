// Breaking a text into lines that fit a width, as a text cell, a table cell or a chart label
// shows it. Independent of any drawing surface: the caller passes the measure. Pure; thread-safe
// as far as the measure is.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace gleaner::draw {

// The width of a text in the caller's units. The measure must be additive (the width of a text is
// the sum of the widths of its characters), as text without kerning is.
using TextMeasure = std::function<double(std::string_view text)>;

// The lines of `text` (valid UTF-8, as text::Policy::kDrawing makes it) no wider than `max_width`:
// lines break at spaces, which are dropped at the break; spaces at the start of the text are kept
// (an indent), those at its end dropped. A word wider than a line is cut between characters; a
// character wider than a line still gets a line of its own. An empty text gives one empty line.
std::vector<std::string> WrapText(std::string_view text, double max_width, const TextMeasure& width);

// The length in bytes of the UTF-8 character that starts at text[pos] (1 for a byte that starts
// none, so that a walk always moves on).
size_t Utf8CharLength(std::string_view text, size_t pos);

}  // namespace gleaner::draw
