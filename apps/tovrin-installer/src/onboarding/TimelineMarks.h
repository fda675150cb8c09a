#pragma once
// The small marks of the mock timeline: the dashed outline announcing a clip about to land, the
// playhead, and the three-bar glyph of the editor's title bar. Each draws what it is given.
#include <QPointF>
#include <QRectF>

class QPainter;

namespace tovrin::installer {

class PaintCache;

// A dashed lavender outline (1.2 pt, 3.5 on / 2.5 off, radius 5) that grows from 60 % to the
// full width as `appear` goes 0 → 1, anchored at its leading edge, at opacity 0.75 × appear.
struct TimelineGhost {
  double width = 0;
  double height = 0;
  double appear = 0;
  void paint(QPainter& painter, QPointF topLeft) const;
};

// A 1.5 pt lavender line `height` tall under a 9 × 10 head raised 5.5 pt, in a 9 pt wide frame
// (the line at its middle), with a lavender shadow of opacity 0.35 + 0.5 × glow and radius
// 3 + 5 × glow.
struct TimelinePlayhead {
  double height = 0;
  double glow = 0;
  static constexpr double kWidth = 9;
  void paint(QPainter& painter, QPointF topLeft, PaintCache& cache) const;
};

// Three short bars, 2.6 pt high and 1.5 pt apart (violet-light, violet, lavender), each a
// fraction of the width and moved right by another.
struct PremiereGlyph {
  static constexpr double kHeight = 3 * 2.6 + 2 * 1.5;
  // Draws the bars in `rect`'s width, centred on its height.
  void paint(QPainter& painter, const QRectF& rect) const;
};

}  // namespace tovrin::installer
