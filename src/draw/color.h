// Colours of the drawing module and the default palette of charts. Plain values; thread-safe.
#pragma once

#include <cstddef>

namespace gleaner::draw {

// Red, green, blue and alpha, each 0 to 255 (alpha 255 is opaque).
struct Color {
  int r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Color&) const = default;
};

// The number of colours of the default palette.
inline constexpr size_t kPaletteSize = 10;
// The default palette colour for position `index` (counting from 0, repeating after
// kPaletteSize); the first is rgb(0, 116, 217). The same index always gives the same colour.
Color PaletteColor(size_t index);

}  // namespace gleaner::draw
