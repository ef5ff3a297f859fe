// Image: an ARGB32 raster (a cairo image surface) that charts draw into and documents paint from.
// Copies share the pixels (the surface is reference counted); an image is not changed after the
// chart that made it returns, so copies may be read from several threads. PNG encoding and files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"

typedef struct _cairo_surface cairo_surface_t;

namespace gleaner::draw {

class Image {
 public:
  // Largest width and height accepted, in pixels.
  static constexpr int kMaxSide = 16384;

  // A new image of `width` x `height` pixels (each 1..kMaxSide), every pixel transparent black.
  // Error: "image <w>x<h>: <reason>".
  static Result<Image> Create(int width, int height);

  int width() const;
  int height() const;
  // The pixels; drawing into them is for the code that makes the image.
  cairo_surface_t* surface() const { return surface_.get(); }
  // The pixel at (x, y) as 0xAARRGGBB with premultiplied colour, 0 outside the image.
  uint32_t Pixel(int x, int y) const;

 private:
  explicit Image(std::shared_ptr<cairo_surface_t> surface) : surface_(std::move(surface)) {}
  friend Result<Image> DecodePng(std::string_view png);

  std::shared_ptr<cairo_surface_t> surface_;
};

// The image as PNG bytes. Error: "encode PNG: <reason>".
Result<std::string> EncodePng(const Image& image);
// An image from PNG bytes. Error: "decode PNG: <reason>".
Result<Image> DecodePng(std::string_view png);
// Writes the image as PNG to `path` through a temporary file in the same folder that is renamed
// into place (mode 0600); a failure leaves no temporary file. Error: the encoding's, or the file's
// (as platform::WriteFileAtomically, naming the path).
Status WritePngFile(const Image& image, const std::string& path);

}  // namespace gleaner::draw
