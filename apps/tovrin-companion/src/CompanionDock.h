#pragma once
// Where the compact companion window docks: 320 px wide, 20 px inside the top edge and the
// chosen side of a screen's visible area (top-left coordinates, y down).
#include <QRectF>
#include <QSizeF>

#include "desktop/windowSystem.h"

namespace tovrin::companion {

enum class CompanionCorner { topLeft, topRight };

class CompanionDock {
 public:
  CompanionDock() = delete;

  static constexpr double width = 320;
  static constexpr double margin = 20;

  // A window of `size` docked at `corner` of `screen`'s visible area.
  static QRectF frame(QSizeF size, const desktop::Screen& screen, CompanionCorner corner);
  // The same on a visible area given directly.
  static QRectF frame(QSizeF size, const QRectF& visibleArea, CompanionCorner corner);
};

}  // namespace tovrin::companion
