/*
 * Wraps cairo image surfaces in Image values that share one surface through a shared_ptr, and
 * handles creation with a bounded size, pixel reads, and PNG encoding and decoding through
 * in-memory stream callbacks. Create and DecodePng both yield ARGB32 surfaces. WritePngFile
 * encodes first and then writes the file atomically with mode 0600.
 */
#include "draw/image.h"

#include <cairo.h>

#include <cstring>

#include "draw/canvas.h"
#include "platform/atomic_file.h"

namespace gleaner::draw {
namespace {

// The surface is destroyed when the last shared owner lets go.
std::shared_ptr<cairo_surface_t> own(cairo_surface_t* s) { return {s, cairo_surface_destroy}; }

struct Reader {
  std::string_view rest;
};

cairo_status_t readFrom(void* closure, unsigned char* data, unsigned int length) {
  auto* r = static_cast<Reader*>(closure);
  // cairo asks for exact lengths; a shorter remainder is a read error, so a truncated PNG fails
  // instead of being padded.
  if (r->rest.size() < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, r->rest.data(), length);
  r->rest.remove_prefix(length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

Result<Image> Image::Create(int width, int height) {
  // Sizes are checked before cairo allocates anything.
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
    return Status::Errorf("image {}x{}: size out of range 1..{}", width, height, kMaxSide);
  auto surface = own(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  // cairo reports an allocation failure through the surface's status, not a null pointer.
  cairo_status_t st = cairo_surface_status(surface.get());
  if (st != CAIRO_STATUS_SUCCESS)
    return Status::Errorf("image {}x{}: {}", width, height, cairo_status_to_string(st));
  return Image(std::move(surface));
}

int Image::width() const { return cairo_image_surface_get_width(surface_.get()); }
int Image::height() const { return cairo_image_surface_get_height(surface_.get()); }

uint32_t Image::Pixel(int x, int y) const {
  // Coordinates outside the image read as 0.
  if (x < 0 || y < 0 || x >= width() || y >= height()) return 0;
  // Flushing makes pending drawing visible in memory before the bytes are read.
  cairo_surface_flush(surface_.get());
  const unsigned char* row = cairo_image_surface_get_data(surface_.get()) +
                             static_cast<size_t>(y) * cairo_image_surface_get_stride(surface_.get());
  uint32_t px;
  std::memcpy(&px, row + static_cast<size_t>(x) * 4, sizeof px);
  return px;
}

Result<std::string> EncodePng(const Image& image) {
  std::string png;
  // Each chunk cairo produces is appended to `png`.
  cairo_status_t st = cairo_surface_write_to_png_stream(image.surface(), AppendToString, &png);
  if (st != CAIRO_STATUS_SUCCESS) return Status::Errorf("encode PNG: {}", cairo_status_to_string(st));
  return png;
}

Result<Image> DecodePng(std::string_view png) {
  Reader reader{png};
  auto surface = own(cairo_image_surface_create_from_png_stream(readFrom, &reader));
  cairo_status_t st = cairo_surface_status(surface.get());
  if (st != CAIRO_STATUS_SUCCESS) return Status::Errorf("decode PNG: {}", cairo_status_to_string(st));
  if (cairo_image_surface_get_format(surface.get()) != CAIRO_FORMAT_ARGB32) {
    // Opaque PNGs decode as RGB24; repaint into ARGB32 so that every image has one format.
    auto argb =
        own(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(surface.get()),
                                       cairo_image_surface_get_height(surface.get())));
    cairo_t* cr = cairo_create(argb.get());
    cairo_set_source_surface(cr, surface.get(), 0, 0);
    cairo_paint(cr);
    // The status is read before the context is destroyed.
    st = cairo_status(cr);
    cairo_destroy(cr);
    if (st != CAIRO_STATUS_SUCCESS) return Status::Errorf("decode PNG: {}", cairo_status_to_string(st));
    // The RGB24 surface is released here when its last owner is replaced.
    surface = std::move(argb);
  }
  return Image(std::move(surface));
}

Status WritePngFile(const Image& image, const std::string& path) {
  auto png = EncodePng(image);
  if (!png.ok()) return png.status();
  return platform::WriteFileAtomically(path, *png, 0600);
}

}  // namespace gleaner::draw
