/*
 * Renders one pulse of the heart into pixmaps that are built on first use and then shared.
 */
#include "HeartDragFrames.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <cmath>

#include "BeatingHeart.h"

namespace tovrin::handoff {

int HeartDragFrames::count() { return int(std::lround(BeatingHeart::period_s() * kFrameRate)); }

double HeartDragFrames::pixelRatio() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->devicePixelRatio() : 2.0;
}

QPixmap HeartDragFrames::render(double scale) {
  const double dpr = pixelRatio();
  // The image is sized in device pixels, 240 for a ratio of 2, while painting below stays in
  // logical units.
  const int px = int(std::lround(kSide * dpr));
  QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return {};
  image.setDevicePixelRatio(dpr);
  image.fill(Qt::transparent);
  {
    // The painter must end before the image is converted, hence the inner scope.
    QPainter p(&image);
    BeatingHeart::paintGlyph(p, QPointF(kSide / 2, kSide / 2), scale);
  }
  QPixmap pixmap = QPixmap::fromImage(image);
  pixmap.setDevicePixelRatio(dpr);
  return pixmap;
}

const std::vector<QPixmap>& HeartDragFrames::frames() {
  static const std::vector<QPixmap> list = [] {
    std::vector<QPixmap> v;
    const int n = count();
    v.reserve(n);
    // kFrameRate is a double, so the division keeps fractions: image 15 shows the pulse at 0.5 s.
    for (int i = 0; i < n; ++i) v.push_back(render(BeatingHeart::scale(i / kFrameRate)));
    return v;
  }();
  return list;
}

}  // namespace tovrin::handoff
