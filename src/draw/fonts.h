// Fonts of the drawing module. The family names the pages use ("Arial", "courier", ...) stand for
// the metric-compatible Liberation fonts, which this module resolves itself (not through the
// aliases of the local fontconfig set-up) and checks to be installed. Faces are resolved once per
// process and kept for its whole life. Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"

typedef struct _cairo_font_face cairo_font_face_t;

namespace gleaner::draw {

// The Liberation family standing in for `family`, matched without regard to case or surrounding
// spaces: "Liberation Mono" for courier, courier new, mono, monospace and liberation mono;
// "Liberation Serif" for times, times new roman, serif and liberation serif; "Liberation Sans" for
// every other name (arial, helvetica, sans, the empty name, unknown names).
std::string LiberationFamily(std::string_view family);

// The cairo face of `family` (as LiberationFamily resolves it) in `style`: "" regular, "B" bold,
// "I" italic, "BI" both (letters in any order and case; others ignored). The face lives as long
// as the process. Error: "font <family> <style> is not installed (fontconfig offers <file>)".
Result<cairo_font_face_t*> FontFace(std::string_view family, std::string_view style);

// The font file that FontFace uses (for diagnostics and tests); error as FontFace.
Result<std::string> FontFile(std::string_view family, std::string_view style);

}  // namespace gleaner::draw
