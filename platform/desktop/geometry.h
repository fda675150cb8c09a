#pragma once
// Rectangles and points in global top-left root coordinates (pixels, y down), the one
// coordinate system of the desktop code.
#include <algorithm>

namespace tovrin::desktop {

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;

  double left() const { return x; }
  double top() const { return y; }
  double right() const { return x + width; }    // exclusive
  double bottom() const { return y + height; }  // exclusive
  Point centre() const { return {x + width / 2, y + height / 2}; }
  bool empty() const { return !(width > 0) || !(height > 0); }
  // Half-open: a point on the right or bottom edge lies outside.
  bool contains(Point p) const {
    return !empty() && p.x >= x && p.x < right() && p.y >= y && p.y < bottom();
  }
  // True when the two share an area of more than zero (touching edges do not intersect).
  bool intersects(const Rect& o) const {
    return !empty() && !o.empty() && std::max(x, o.x) < std::min(right(), o.right()) &&
           std::max(y, o.y) < std::min(bottom(), o.bottom());
  }
  bool operator==(const Rect&) const = default;
};

}  // namespace tovrin::desktop
