/*
 * Paints shapes into premultiplied images, blurs them and keeps the results in a list ordered by
 * last use. A lookup that matches key and pixel ratio moves its entry to the front and skips
 * drawing; a miss paints, blurs in place, stores the image and drops entries from the back. The
 * blur runs three box passes along each row, then along each column, with the same three radii.
 */
#include "BlurredShapeCache.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tovrin::ui {
namespace {

// Box sizes of three successive box blurs that together approximate a Gaussian of `sigma`
// (the usual construction: widths wl and wl + 2, mixed so the variances add up).
void boxSizes(double sigma, int (&radii)[3]) {
  // For a blur radius of 12, sigma is 6 and ideal is sqrt(145), about 12.04, so wl drops to 11 and
  // wu is 13; mIdeal is 1.5, m rounds to 2, and the radii are 5, 5 and 6. Odd widths keep each box
  // centred on its pixel.
  const double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
  int wl = int(std::floor(ideal));
  if (wl % 2 == 0) --wl;
  const int wu = wl + 2;
  const double mIdeal = (12 * sigma * sigma - 3 * wl * wl - 12 * wl - 9) / (-4.0 * wl - 4);
  const int m = int(std::lround(mIdeal));
  for (int i = 0; i < 3; ++i) radii[i] = ((i < m ? wl : wu) - 1) / 2;
}

// One box blur of radius r along a line of `n` pixels, `stride` uint32 apart, four channels.
void boxLine(const uint32_t* src, uint32_t* dst, int n, int stride, int r) {
  if (r <= 0) {
    for (int i = 0; i < n; ++i) dst[i * stride] = src[i * stride];
    return;
  }
  const int window = 2 * r + 1;
  uint32_t sum[4] = {0, 0, 0, 0};
  auto add = [&](int i, int sign) {
    if (i < 0 || i >= n) return;  // outside is transparent
    const uint32_t p = src[i * stride];
    sum[0] += sign * (p & 0xff);
    sum[1] += sign * ((p >> 8) & 0xff);
    sum[2] += sign * ((p >> 16) & 0xff);
    sum[3] += sign * (p >> 24);
  };
  for (int i = -r; i < r; ++i) add(i, 1);
  const uint32_t half = uint32_t(window / 2);
  for (int i = 0; i < n; ++i) {
    add(i + r, 1);
    // Adding half rounds to nearest, and a window full of 255 still gives 255, so no channel
    // spills into its neighbour.
    dst[i * stride] = ((sum[0] + half) / window) | (((sum[1] + half) / window) << 8) |
                      (((sum[2] + half) / window) << 16) | (((sum[3] + half) / window) << 24);
    add(i - r, -1);
  }
}

}  // namespace

void blurImage(QImage& image, double radius) {
  if (radius <= 0 || image.isNull()) return;
  if (image.format() != QImage::Format_ARGB32_Premultiplied)
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const double sigma = radius / 2;
  int radii[3];
  boxSizes(sigma, radii);
  const int w = image.width(), h = image.height();
  const int stride = int(image.bytesPerLine() / 4);
  // bits() detaches, so other QImages sharing these pixels keep the unblurred picture.
  auto* pixels = reinterpret_cast<uint32_t*>(image.bits());
  std::vector<uint32_t> line(size_t(std::max(w, h)));
  std::vector<uint32_t> tmp(size_t(std::max(w, h)));
  for (int y = 0; y < h; ++y) {
    uint32_t* row = pixels + size_t(y) * stride;
    std::copy(row, row + w, line.begin());
    for (int pass = 0; pass < 3; ++pass) {
      boxLine(line.data(), tmp.data(), w, 1, radii[pass]);
      line.swap(tmp);
    }
    std::copy(line.begin(), line.begin() + w, row);
  }
  for (int x = 0; x < w; ++x) {
    for (int y = 0; y < h; ++y) line[size_t(y)] = pixels[size_t(y) * stride + x];
    for (int pass = 0; pass < 3; ++pass) {
      boxLine(line.data(), tmp.data(), h, 1, radii[pass]);
      line.swap(tmp);
    }
    for (int y = 0; y < h; ++y) pixels[size_t(y) * stride + x] = line[size_t(y)];
  }
}

BlurredShapeCache::BlurredShapeCache(int capacity) : capacity_(std::max(1, capacity)) {}

QImage BlurredShapeCache::get(const BlurredShapeKey& key, const std::function<void(QPainter&)>& draw) {
  return get(key, 1.0, draw);
}

QImage BlurredShapeCache::get(const BlurredShapeKey& key, qreal devicePixelRatio,
                              const std::function<void(QPainter&)>& draw) {
  const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    // On a match draw is not called, so whatever changes the drawing must be part of the key.
    if (it->key == key && it->image.devicePixelRatio() == ratio) {
      entries_.splice(entries_.begin(), entries_, it);
      return entries_.front().image;
    }
  }
  QImage image(key.size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  {
    // The painter must end before the blur touches the pixels, hence the inner scope.
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
  }
  blurImage(image, key.radius);
  ++renders_;
  // Capacity is at least 1, so trimming from the back cannot remove this new entry.
  entries_.push_front({key, image});
  while (int(entries_.size()) > capacity_) entries_.pop_back();
  return image;
}

}  // namespace tovrin::ui
