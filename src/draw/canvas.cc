/*
 * Wraps cairo's text and colour calls so that every string passes through text::Clean with the
 * drawing policy before cairo measures or draws it, and holds the small cairo adapters the module
 * shares: a write callback into a std::string and a conversion of a context's error state into a
 * Status. Fonts come from FontFace's process-wide cache; measuring and drawing then use whatever
 * font the context holds at that moment, so a font must be set first.
 */
#include "draw/canvas.h"

#include <cairo.h>

#include <algorithm>
#include <memory>
#include <new>

#include "base/text_cleaner.h"
#include "draw/fonts.h"

namespace gleaner::draw {

Status SetFont(cairo_t* cr, const FontSpec& font) {
  auto face = FontFace(font.family, font.style);
  // On failure this returns before touching `cr`, so the context keeps the font it had.
  if (!face.ok()) return face.status();
  cairo_set_font_face(cr, *face);
  cairo_set_font_size(cr, font.size);
  std::unique_ptr<cairo_font_options_t, decltype(&cairo_font_options_destroy)> options(
      cairo_font_options_create(), cairo_font_options_destroy);
  // With unhinted metrics, advances scale linearly with the size, so the width of a text equals
  // the sum of its pieces' widths, which wrapping relies on.
  cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
  cairo_set_font_options(cr, options.get());
  return Status::Ok();
}

void UseFont(cairo_t* cr, const FontSpec& font) {
  // A missing face leaves the previous font in place, which still draws legible labels.
  (void)SetFont(cr, font);
}

double TextWidth(cairo_t* cr, std::string_view text) {
  std::string safe = text::Clean(text, text::Policy::kDrawing);
  cairo_text_extents_t ext;
  cairo_text_extents(cr, safe.c_str(), &ext);
  // The advance is the pen's move after the text, trailing spaces included, unlike the ink width.
  return ext.x_advance;
}

TextMeasure MeasureOn(cairo_t* cr) {
  // The lambda holds only the context pointer and measures with the font the context has when it
  // is invoked; the context must outlive it.
  return [cr](std::string_view text) { return TextWidth(cr, text); };
}

void ShowText(cairo_t* cr, double x, double baseline, std::string_view text) {
  std::string safe = text::Clean(text, text::Policy::kDrawing);
  cairo_move_to(cr, x, baseline);
  cairo_show_text(cr, safe.c_str());
}

FontExtents CurrentFontExtents(cairo_t* cr) {
  cairo_font_extents_t ext;
  cairo_font_extents(cr, &ext);
  return {ext.ascent, ext.descent};
}

void SetColor(cairo_t* cr, Color c) {
  // Out-of-range channels are clamped first: 300 gives 1.0, -5 gives 0.0, 128 gives about 0.502.
  auto unit = [](int v) { return std::clamp(v, 0, 255) / 255.0; };
  cairo_set_source_rgba(cr, unit(c.r), unit(c.g), unit(c.b), unit(c.a));
}

cairo_status_t AppendToString(void* closure, const unsigned char* data, unsigned int length) {
  // The exception is caught here so that none crosses cairo's C callback; cairo stops the stream
  // with the returned status.
  try {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  } catch (const std::bad_alloc&) {
    return CAIRO_STATUS_NO_MEMORY;
  }
  return CAIRO_STATUS_SUCCESS;
}

Status ContextStatus(cairo_t* cr, std::string_view what) {
  // A cairo context keeps its first error, so one check after drawing reports any failure since
  // creation.
  cairo_status_t st = cairo_status(cr);
  if (st == CAIRO_STATUS_SUCCESS) return Status::Ok();
  return Status::Errorf("{}: {}", what, cairo_status_to_string(st));
}

}  // namespace gleaner::draw
