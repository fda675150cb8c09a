/*
 * Draws rectangles, scaled images and text into a pixel buffer through cairo. The canvas owns
 * premultiplied BGRA pixels, and each cairo operation opens a short-lived Region whose surface
 * points straight into them, so nothing is copied back afterwards. Regions cover only the area
 * being drawn, which lets a canvas be larger than a cairo surface may be. fill() bypasses cairo
 * and writes the pixels itself.
 */
#include "image/image.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// The drawing surface lives apart from the codecs so that programs that only decode images do
// not load cairo.
namespace tovrin::image {

namespace {

// The largest side used for a cairo surface: regions are cut to it, and larger source images are
// refused.
constexpr int kCairoMax = 32767;

// A cairo context over the part [x0, x0+w) x [y0, y0+h) of the canvas buffer, with user space
// equal to canvas coordinates.
struct Region {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  // Rounds outwards and adds a pixel on each side for antialiased edges: x = 10.3 with w = 5.2
  // covers columns 9 to 16. An area wholly off the canvas leaves cr null, which callers test
  // before drawing.
  Region(Image& img, double x, double y, double w, double h) {
    int x0 = std::clamp(static_cast<int>(std::floor(x)) - 1, 0, img.width);
    int y0 = std::clamp(static_cast<int>(std::floor(y)) - 1, 0, img.height);
    int x1 = std::clamp(static_cast<int>(std::ceil(x + w)) + 1, 0, img.width);
    int y1 = std::clamp(static_cast<int>(std::ceil(y + h)) + 1, 0, img.height);
    x1 = std::min(x1, x0 + kCairoMax);
    y1 = std::min(y1, y0 + kCairoMax);
    if (x1 <= x0 || y1 <= y0) return;
    // The surface borrows the canvas memory and uses its full stride, so the image must stay in
    // place while the Region lives.
    surface = cairo_image_surface_create_for_data(img.row(y0) + static_cast<size_t>(x0) * 4, CAIRO_FORMAT_ARGB32,
                                                  x1 - x0, y1 - y0, static_cast<int>(img.stride()));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) throw ImageError("cannot create drawing surface");
    cr = cairo_create(surface);
    // Shifts the origin so that callers can go on using canvas coordinates.
    cairo_translate(cr, -x0, -y0);
  }
  ~Region() {
    if (cr) cairo_destroy(cr);
    if (surface) {
      // Pending drawing has to reach the buffer before the pixels are read directly.
      cairo_surface_flush(surface);
      cairo_surface_destroy(surface);
    }
  }
  explicit operator bool() const { return cr != nullptr; }
};

}  // namespace

Canvas::Canvas(int width, int height) {
  image_ = Image::allocate(width, height, PixelLayout::bgra);
  // On little-endian machines cairo's ARGB32 is stored as premultiplied B, G, R, A, so this layout
  // needs no conversion.
  image_.premultiplied = true;
}

Canvas::~Canvas() = default;

// Replaces the pixels, alpha included, instead of blending. Components are scaled by the rounded
// alpha: a red of 0.5 at alpha 0.5 is stored as 64 with alpha 128.
void Canvas::fill(const Color& c) {
  const uint8_t a = static_cast<uint8_t>(std::lround(std::clamp(c.a, 0.0, 1.0) * 255));
  auto comp = [&](double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * a)); };
  const uint8_t px[4] = {comp(c.b), comp(c.g), comp(c.r), a};
  uint8_t* p = image_.pixels.data();
  for (size_t i = 0; i < image_.pixels.size(); i += 4) std::memcpy(p + i, px, 4);
}

void Canvas::fillRect(double x, double y, double w, double h, const Color& c) {
  Region r(image_, x, y, w, h);
  if (!r) return;
  cairo_set_source_rgba(r.cr, c.r, c.g, c.b, c.a);
  cairo_rectangle(r.cr, x, y, w, h);
  cairo_fill(r.cr);
}

void Canvas::strokeRect(double x, double y, double w, double h, double lineWidth, const Color& c) {
  // A stroke is centred on the outline and reaches half its width outwards; a full line width on
  // each side leaves room for it.
  Region r(image_, x - lineWidth, y - lineWidth, w + 2 * lineWidth, h + 2 * lineWidth);
  if (!r) return;
  cairo_set_source_rgba(r.cr, c.r, c.g, c.b, c.a);
  cairo_set_line_width(r.cr, lineWidth);
  cairo_rectangle(r.cr, x, y, w, h);
  cairo_stroke(r.cr);
}

void Canvas::drawImage(const Image& src, double x, double y, double w, double h) {
  if (src.width <= 0 || src.height <= 0 || w <= 0 || h <= 0) return;
  if (src.width > kCairoMax || src.height > kCairoMax) throw ImageError("image too large to draw");
  Region r(image_, x, y, w, h);
  if (!r) return;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, src.width, src.height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    throw ImageError("cannot create image surface");
  }
  // Cairo requires a flush before its pixels are touched directly and mark_dirty afterwards, or it
  // may use stale contents.
  cairo_surface_flush(s);
  uint8_t* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  const bool swap = src.layout == PixelLayout::rgba;
  for (int yy = 0; yy < src.height; ++yy) {
    const uint8_t* in = src.row(yy);
    uint8_t* out = data + static_cast<size_t>(stride) * yy;
    for (int xx = 0; xx < src.width; ++xx) {
      uint8_t c0 = in[xx * 4], c1 = in[xx * 4 + 1], c2 = in[xx * 4 + 2], a = in[xx * 4 + 3];
      uint8_t b = swap ? c2 : c0, g = c1, rr = swap ? c0 : c2;
      // Cairo expects premultiplied colour. Adding 127 rounds to nearest: 200 at alpha 128 becomes
      // 25727 / 255 = 100. Opaque pixels would not change, so they skip the step.
      if (!src.premultiplied && a != 255) {
        b = static_cast<uint8_t>((b * a + 127) / 255);
        g = static_cast<uint8_t>((g * a + 127) / 255);
        rr = static_cast<uint8_t>((rr * a + 127) / 255);
      }
      out[xx * 4] = b;
      out[xx * 4 + 1] = g;
      out[xx * 4 + 2] = rr;
      out[xx * 4 + 3] = a;
    }
  }
  cairo_surface_mark_dirty(s);
  cairo_save(r.cr);
  // The clip is set before the scaling, while units are still canvas pixels.
  cairo_rectangle(r.cr, x, y, w, h);
  cairo_clip(r.cr);
  cairo_translate(r.cr, x, y);
  cairo_scale(r.cr, w / src.width, h / src.height);
  cairo_set_source_surface(r.cr, s, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(r.cr), CAIRO_FILTER_GOOD);
  // Repeating the edge pixels keeps the filter from blending the borders with transparency. It
  // also extends the image without end, so the clip above is what confines it to the rectangle.
  cairo_pattern_set_extend(cairo_get_source(r.cr), CAIRO_EXTEND_PAD);
  cairo_paint(r.cr);
  cairo_restore(r.cr);
  cairo_surface_destroy(s);
}

void Canvas::drawText(const std::string& text, double x, double baseline, const std::string& family,
                      double pixelSize, const Color& c) {
  // The region spans two pixel sizes above the baseline and one below: size 20 at baseline 100
  // covers rows 60 to 120, plus the margin. Glyph parts outside it are cut off.
  if (text.empty() || pixelSize <= 0) return;
  // The line may run past any cell, so the region reaches to the canvas' right edge.
  Region r(image_, x - pixelSize, baseline - 2 * pixelSize, image_.width - (x - pixelSize), 3 * pixelSize);
  if (!r) return;
  cairo_select_font_face(r.cr, family.c_str(), CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(r.cr, pixelSize);
  cairo_set_source_rgba(r.cr, c.r, c.g, c.b, c.a);
  cairo_move_to(r.cr, x, baseline);
  cairo_show_text(r.cr, text.c_str());
}

// Cairo requires that none of its objects are still in use at this call.
void releaseDrawingCaches() { cairo_debug_reset_static_data(); }

}  // namespace tovrin::image
