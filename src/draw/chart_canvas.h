// ChartCanvas: a cairo context drawing into a new image with a white background, in pixels, for
// the charts of this module; Finish hands over the image once cairo reports no error. Used by one
// thread.
#pragma once

#include <string_view>

#include "base/status.h"
#include "draw/image.h"

typedef struct _cairo cairo_t;

namespace gleaner::draw {

// Point sizes of chart texts are converted to pixels at this resolution.
inline constexpr double kChartDpi = 96;
inline double PointsToPixels(double points) { return points * kChartDpi / 72; }

class ChartCanvas {
 public:
  // A `width` x `height` white image and a context on it. Error as Image::Create.
  static Result<ChartCanvas> Create(int width, int height);

  ChartCanvas(ChartCanvas&& other) noexcept;
  ChartCanvas& operator=(ChartCanvas&&) = delete;
  ChartCanvas(const ChartCanvas&) = delete;
  ~ChartCanvas();

  cairo_t* cr() const { return cr_; }
  // The finished image, or "<what>: <cairo's error text>" when drawing failed.
  Result<Image> Finish(std::string_view what);

 private:
  ChartCanvas(Image image, cairo_t* cr) : image_(std::move(image)), cr_(cr) {}
  Image image_;
  cairo_t* cr_;
};

}  // namespace gleaner::draw
