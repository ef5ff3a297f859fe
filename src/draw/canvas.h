// Text and colour on a cairo context, the one road by which this module draws text: every text is
// cleaned for drawing (text::Policy::kDrawing) before cairo sees it, whether drawn or measured; and
// the few cairo plumbing helpers the module shares. The functions work on a context the caller
// owns (one thread at a time); fonts are shared process-wide.
#pragma once

#include <cairo.h>

#include <string>
#include <string_view>

#include "base/status.h"
#include "draw/color.h"
#include "draw/text_wrap.h"

namespace gleaner::draw {

struct FontSpec {
  std::string family = "Arial";
  std::string style;  // "", "B", "I", "BI"
  double size = 10;   // in the context's user units
};

// Sets `font` on `cr`, with unhinted metrics so that widths scale with the size and a measure is
// additive. Error as FontFace (the context keeps its previous font).
Status SetFont(cairo_t* cr, const FontSpec& font);
// SetFont for charts, which draw on with the context's previous font when `font` cannot be had.
void UseFont(cairo_t* cr, const FontSpec& font);

// Width (advance) of the text in user units with the context's font.
double TextWidth(cairo_t* cr, std::string_view text);
// A measure for WrapText bound to the context and its font at the time of the call.
TextMeasure MeasureOn(cairo_t* cr);
// Draws the text with its baseline starting at (x, baseline).
void ShowText(cairo_t* cr, double x, double baseline, std::string_view text);

struct FontExtents {
  double ascent = 0;   // above the baseline
  double descent = 0;  // below the baseline (positive)
};
FontExtents CurrentFontExtents(cairo_t* cr);

void SetColor(cairo_t* cr, Color c);

// A cairo write function (cairo_write_func_t) appending to the std::string `closure` points to;
// reports CAIRO_STATUS_NO_MEMORY when the string cannot grow.
cairo_status_t AppendToString(void* closure, const unsigned char* data, unsigned int length);

// Ok while the context has met no error; otherwise "<what>: <cairo's error text>".
Status ContextStatus(cairo_t* cr, std::string_view what);

}  // namespace gleaner::draw
