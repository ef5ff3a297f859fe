// A small image for the drawing tests: white with one filled rectangle.
#pragma once

#include <cairo.h>

#include "draw/color.h"
#include "draw/image.h"

namespace gleaner::draw {

inline Image RectangleOnWhite(int width, int height, Color color, double x, double y, double w, double h) {
  Image img = Image::Create(width, height).value();
  cairo_t* cr = cairo_create(img.surface());
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, color.r / 255.0, color.g / 255.0, color.b / 255.0);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
  cairo_destroy(cr);
  return img;
}

}  // namespace gleaner::draw
