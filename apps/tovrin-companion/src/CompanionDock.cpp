/*
 * Computes the docked frame from a size, a visible area and a corner.
 */
#include "CompanionDock.h"

namespace tovrin::companion {

QRectF CompanionDock::frame(QSizeF size, const desktop::Screen& screen, CompanionCorner corner) {
  const desktop::Rect& v = screen.visibleFrame;
  return frame(size, QRectF(v.x, v.y, v.width, v.height), corner);
}

QRectF CompanionDock::frame(QSizeF size, const QRectF& v, CompanionCorner corner) {
  // On an area from 0 to 1280, a 320 wide window goes to x = 1280 - 20 - 320 = 940.
  const double x = corner == CompanionCorner::topRight ? v.right() - margin - size.width()
                                                       : v.left() + margin;
  return QRectF(x, v.top() + margin, size.width(), size.height());
}

}  // namespace tovrin::companion
