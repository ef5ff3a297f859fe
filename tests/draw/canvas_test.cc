#include "draw/canvas.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include "base/text_cleaner.h"

namespace gleaner::draw {
namespace {

// Every byte string gives text that cairo draws without entering its error state.
TEST(DrawingTextTest, CairoAcceptsTheCleanedFormOfAnyBytes) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 50, 20);
  cairo_t* cr = cairo_create(surface);
  ASSERT_TRUE(SetFont(cr, {"Arial", "", 10}).ok());
  std::string all;
  for (int i = 0; i < 256; ++i) {
    for (int j = 0; j < 256; j += 7) {
      all += static_cast<char>(i);
      all += static_cast<char>(j);
    }
  }
  all += "\xEF\xBF\xBE\xEF\xB7\x90\xF4\x8F\xBF\xBF";
  std::string safe = text::Clean(all, text::Policy::kDrawing);
  cairo_move_to(cr, 0, 10);
  cairo_show_text(cr, safe.c_str());
  EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS) << cairo_status_to_string(cairo_status(cr));
  // The same bytes unfiltered do break the context: the reason for the drawing policy.
  cairo_show_text(cr, "\xEF\xBF\xBE");
  EXPECT_NE(cairo_status(cr), CAIRO_STATUS_SUCCESS);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

}  // namespace
}  // namespace gleaner::draw
