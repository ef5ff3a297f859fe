// Images for the drawing tests: a small one made by hand, and pixel counts of rendered ones.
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

// The pixels of the image that are not opaque white.
inline int NonWhitePixels(const Image& img) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (img.Pixel(x, y) != 0xFFFFFFFFu) ++n;
  return n;
}

// The image after a trip through PNG bytes, as a reader of the file would see it.
inline Image ThroughPng(const Image& img) { return DecodePng(EncodePng(img).value()).value(); }

}  // namespace gleaner::draw
