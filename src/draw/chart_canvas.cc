/*
 * Creates a chart's pixel image, paints it white, and owns a cairo context on it until
 * destruction; Finish checks the context's error state and flushes the surface before returning
 * the image.
 */
#include "draw/chart_canvas.h"

#include <cairo.h>

#include "draw/canvas.h"

namespace gleaner::draw {

Result<ChartCanvas> ChartCanvas::Create(int width, int height) {
  auto image = Image::Create(width, height);
  if (!image.ok()) return image.status();
  cairo_t* cr = cairo_create(image->surface());
  // Painting white first keeps the untouched pixels of the ARGB image from staying transparent.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  return ChartCanvas(std::move(*image), cr);
}

ChartCanvas::ChartCanvas(ChartCanvas&& other) noexcept : image_(other.image_), cr_(other.cr_) {
  // The moved-from canvas gives up the context so that only one destructor calls cairo_destroy.
  other.cr_ = nullptr;
}

ChartCanvas::~ChartCanvas() {
  if (cr_) cairo_destroy(cr_);
}

Result<Image> ChartCanvas::Finish(std::string_view what) {
  Status st = ContextStatus(cr_, what);
  if (!st.ok()) return st;
  // Flushing makes every drawing call visible in the surface's memory before the image is read.
  cairo_surface_flush(image_.surface());
  return image_;
}

}  // namespace gleaner::draw
