#include "draw/color.h"

#include <array>

namespace gleaner::draw {
namespace {

// Ten hues far apart from each other, dark enough to read as thin lines on white.
constexpr std::array<Color, kPaletteSize> kPalette = {{
    {0, 116, 217},    // blue
    {255, 127, 14},   // orange
    {44, 160, 44},    // green
    {214, 39, 40},    // red
    {148, 103, 189},  // purple
    {140, 86, 75},    // brown
    {227, 119, 194},  // pink
    {127, 127, 127},  // grey
    {188, 189, 34},   // olive
    {23, 190, 207},   // cyan
}};

}  // namespace

Color PaletteColor(size_t index) { return kPalette[index % kPaletteSize]; }

}  // namespace gleaner::draw
