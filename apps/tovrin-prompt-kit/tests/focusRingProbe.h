#pragma once
// Finding a focus ring in a picture: the pixels in the accent colour in the band just outside a
// control (up to FocusRing::kReach beyond its outline). The window's own colours (the violet
// background, lavender glows and fills, white text) are far from the accent.
#include <QImage>
#include <QRect>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

#include "FocusRing.h"
#include "Theme.h"

namespace tovrin::test {

// Accent pixels in the band around `control` (its rectangle widened by `outset` on the left and
// right and by `outsetY` above and below, the outline) of `picture`, a picture of `root` taken
// with QWidget::render at its origin.
inline int ringPixels(const QImage& picture, const QWidget* root, const QWidget* control, int outsetX = 0,
                      int outsetY = 0) {
  const QRect inner = QRect(control->mapTo(root, QPoint(0, 0)), control->size()).adjusted(-outsetX, -outsetY, outsetX, outsetY);
  const QRect band = inner.adjusted(-FocusRing::kReach, -FocusRing::kReach, FocusRing::kReach, FocusRing::kReach)
                         .intersected(picture.rect());
  const QImage img = picture.convertToFormat(QImage::Format_ARGB32);
  int count = 0;
  for (int y = band.top(); y <= band.bottom(); ++y) {
    for (int x = band.left(); x <= band.right(); ++x) {
      if (inner.contains(x, y)) continue;
      const QColor c = img.pixelColor(x, y);
      if (c.alpha() < 120) continue;
      const QColor a = Theme::accent;
      if (std::abs(c.red() - a.red()) < 45 && std::abs(c.green() - a.green()) < 45 && std::abs(c.blue() - a.blue()) < 45)
        ++count;
    }
  }
  return count;
}

}  // namespace tovrin::test
