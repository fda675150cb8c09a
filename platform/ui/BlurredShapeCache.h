#pragma once
// Blurred shapes drawn once and kept: a soft glow or shadow is blurred when its size, colour
// or shape changes, never per frame. Each frame then draws the kept image (with an opacity).
//
// The blur is a Gaussian approximated by three box blurs per axis on a premultiplied ARGB
// image; `radius` is twice the Gaussian's standard deviation, so the glow fades out about
// 1.5 radii from the shape's edge.
#include <QColor>
#include <QImage>
#include <QSize>

#include <cstdint>
#include <functional>
#include <list>

class QPainter;

namespace tovrin::ui {

// Blurs a premultiplied ARGB32 image in place.
void blurImage(QImage& image, double radius);

struct BlurredShapeKey {
  QSize size;             // of the image, in pixels
  QRgb colour = 0;        // with alpha
  double radius = 0;      // blur radius
  uint64_t shape = 0;     // the caller's name for the shape and its parameters (a hash)
  bool operator==(const BlurredShapeKey&) const = default;
};

class BlurredShapeCache {
 public:
  explicit BlurredShapeCache(int capacity = 4);

  // The blurred image for `key`: taken from the cache, or drawn by `draw` (on a transparent
  // premultiplied image of key.size) and blurred with key.radius.
  QImage get(const BlurredShapeKey& key, const std::function<void(QPainter&)>& draw);
  // The same for a device of `devicePixelRatio`: the image (key.size pixels, blurred with
  // key.radius pixels) carries that ratio, so `draw` paints in points and the image drawn into
  // a painter of that ratio lands pixel for pixel. Images of other ratios never match.
  QImage get(const BlurredShapeKey& key, qreal devicePixelRatio, const std::function<void(QPainter&)>& draw);

  // How many images were drawn and blurred so far (a cache miss each).
  int renders() const { return renders_; }
  void clear() { entries_.clear(); }

 private:
  struct Entry {
    BlurredShapeKey key;
    QImage image;
  };
  int capacity_;
  int renders_ = 0;
  std::list<Entry> entries_;  // most recently used first
};

}  // namespace tovrin::ui
