/*
 * Paints the three marks straight from their fields. Only the playhead needs the cache, for its
 * blurred shadow.
 */
#include "TimelineMarks.h"

#include <QPainter>

#include "PaintCache.h"
#include "Theme.h"

namespace tovrin::installer {

void TimelineGhost::paint(QPainter& p, QPointF topLeft) const {
  const double a = std::min(appear, 1.0);
  // Written as a negation so that a NaN is turned away too.
  if (!(a > 0) || width <= 0 || height <= 0) return;
  // Only the width grows, from the left edge: at appear 0.5 the outline is 80 % of the full width.
  const QRectF outline(topLeft, QSizeF(width * (0.6 + 0.4 * a), height));
  constexpr double line = 1.2;
  QPen pen(Theme::lavender, line, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
  pen.setDashPattern({3.5 / line, 2.5 / line});  // in units of the pen's width
  pen.setMiterLimit(10);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(p.opacity() * 0.75 * a);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const double h = line / 2;
  p.drawPath(roundedRect(outline.adjusted(h, h, -h, -h), 5 - h));
  p.restore();
}

void TimelinePlayhead::paint(QPainter& p, QPointF topLeft, PaintCache& cache) const {
  if (height <= 0) return;
  // The line is centred in the 9 pt frame, starting 3.75 in.
  QPainterPath shape = capsule(QRectF(topLeft.x() + (kWidth - 1.5) / 2, topLeft.y(), 1.5, height));
  shape.setFillRule(Qt::WindingFill);  // the head over the line: both filled, no hole
  shape.addPath(roundedRect(QRectF(topLeft.x(), topLeft.y() - 5.5, kWidth, 10), 3));
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // Line and head form one shape, so they cast a single shadow, painted first to lie beneath them.
  drawBlurred(p, cache, shape, Theme::lavender, 3 + 5 * glow, 0.35 + 0.5 * glow);
  p.fillPath(shape, Theme::lavender);
  p.restore();
}

void PremiereGlyph::paint(QPainter& p, const QRectF& rect) const {
  struct Bar {
    QColor colour;
    double fraction, offset;
  };
  static const Bar bars[3] = {{Theme::violetLight, 0.55, 0.1}, {Theme::violet, 0.8, 0}, {Theme::lavender, 0.7, 0.2}};
  const double w = rect.width();
  // The bars and gaps take 10.8 in all, so a rect 20 high leaves 4.6 above the first bar.
  double y = rect.center().y() - kHeight / 2;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  for (const Bar& b : bars) {
    p.fillPath(capsule(QRectF(rect.left() + w * b.offset, y, w * b.fraction, 2.6)), b.colour);
    y += 2.6 + 1.5;
  }
  p.restore();
}

}  // namespace tovrin::installer
