/*
 * Turns a few shape parameters into vector drawing for the mock chat: outlines are kept in a
 * 24-unit design square and scaled when a path is built. Animated glyphs first derive plain
 * numbers or a partial path from their progress or time, then paint from those. Painter state is
 * saved and restored around each drawing, so a caller's pen, brush and opacity survive.
 * Coordinates grow downwards, so raising a dot means subtracting from y.
 */
#include "ChatGlyphs.h"

#include <QPainter>

#include <cmath>
#include <numbers>

#include "PaintCache.h"
#include "Theme.h"
#include "ui/Localization.h"

namespace tovrin::installer {

// The two axes scale separately, so a rectangle that isn't square stretches the star. In a 12 × 12
// rectangle both factors are 0.5, and the large star's top point (12, 1.5) lands 6 right of and
// 0.75 below the rectangle's corner.
QPainterPath SparkleGlyph::path(Star star, const QRectF& r) {
  // Start, then per curve: end, first control point, second control point.
  struct Curve {
    QPointF end, c1, c2;
  };
  struct Outline {
    QPointF start;
    Curve curves[4];
  };
  static const Outline large{{12, 1.5},
                             {{{20.5, 10}, {12.6, 6.7}, {15.3, 9.4}},
                              {{12, 18.5}, {15.3, 10.6}, {12.6, 13.3}},
                              {{3.5, 10}, {11.4, 13.3}, {8.7, 10.6}},
                              {{12, 1.5}, {8.7, 9.4}, {11.4, 6.7}}}};
  static const Outline small{{19.5, 15.5},
                             {{{22.75, 18.75}, {19.75, 17.5}, {20.75, 18.5}},
                              {{19.5, 22}, {20.75, 19}, {19.75, 20}},
                              {{16.25, 18.75}, {19.25, 20}, {18.25, 19}},
                              {{19.5, 15.5}, {18.25, 18.5}, {19.25, 17.5}}}};
  const Outline& o = star == Star::large ? large : small;
  const double sx = r.width() / 24, sy = r.height() / 24;
  auto at = [&](QPointF p) { return QPointF(r.left() + p.x() * sx, r.top() + p.y() * sy); };
  QPainterPath path(at(o.start));
  // The table stores the end point first, while cubicTo wants both control points before it.
  for (const Curve& c : o.curves) path.cubicTo(at(c.c1), at(c.c2), at(c.end));
  path.closeSubpath();
  return path;
}

void SparkleGlyph::paint(QPainter& p, const QRectF& rect) const {
  // The shorter side decides, which keeps the stars undistorted and inside a rectangle of any
  // proportions.
  const double side = std::min(rect.width(), rect.height());
  const QRectF square(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(path(Star::large, square), Theme::lavender);
  p.fillPath(path(Star::small, square), Theme::gold);
  p.restore();
}

void ChatAvatar::paint(QPainter& p, QPointF topLeft, PaintCache& cache) const {
  const QRectF box(topLeft, QSizeF(size, size));
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  if (speaker == Speaker::you) {
    p.setBrush(Theme::lavender);
    p.drawEllipse(box);
    const auto you = cache.text({ui::localized(QStringLiteral("You")), Theme::font(0.36 * size, QFont::Black)});
    you->draw(p, box.center() - QPointF(you->size.width() / 2, you->size.height() / 2), Theme::ink);
  } else {
    p.setBrush(Theme::backgroundTop);
    p.drawEllipse(box);
    // At the default size of 20 the inset is 4 on each side, leaving the sparkle a 12 × 12 square.
    const double inset = 0.2 * size;
    SparkleGlyph().paint(p, box.adjusted(inset, inset, -inset, -inset));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Theme::withOpacity(Theme::lavender, 0.35), 1));
    // The pen straddles its path, so moving the ellipse in by half the 1 pt width keeps the ring
    // within the disc.
    p.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
  }
  p.restore();
}

QPainterPath ChatCheck::tick(double fraction, double size) {
  const QPointF points[3] = {{6.5, 12.5}, {10.2, 16}, {17.5, 8.5}};
  const double scale = size / 24;
  QPainterPath path;
  fraction = std::min(fraction, 1.0);
  // Written as a negated comparison so that NaN also gives the empty path, which paint() takes to
  // mean there is no tick yet.
  if (!(fraction > 0)) return path;
  const double first = std::hypot(points[1].x() - points[0].x(), points[1].y() - points[0].y());
  const double second = std::hypot(points[2].x() - points[1].x(), points[2].y() - points[1].y());
  // The length still to draw is spent segment by segment. The strokes measure about 5.09 and
  // 10.47, so a fraction of 0.5 leaves 7.78: the first is drawn whole, and the remaining 2.69
  // covers about 26 % of the second, ending near (12.07, 14.07).
  double left = fraction * (first + second);
  path.moveTo(points[0] * scale);
  const double lengths[2] = {first, second};
  for (int i = 0; i < 2 && left > 0; ++i) {
    const double k = std::min(1.0, left / lengths[i]);
    path.lineTo((points[i] + (points[i + 1] - points[i]) * k) * scale);
    left -= lengths[i];
  }
  return path;
}

void ChatCheck::paint(QPainter& p, QPointF topLeft) const {
  const double disc = std::clamp(2 * progress, 0.0, 1.0);
  // At progress 0.25 the disc is half opaque and the fraction is −0.5, so there is no tick; at
  // 0.75 the disc is solid and half the tick is drawn.
  const QPainterPath mark = tick(2 * progress - 1, size);
  if (disc <= 0 && mark.isEmpty()) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (disc > 0) {
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::withOpacity(Theme::mint, disc));
    p.drawEllipse(QRectF(topLeft, QSizeF(size, size)));
  }
  if (!mark.isEmpty()) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Theme::ink, 0.11 * size, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(mark.translated(topLeft));
  }
  p.restore();
}

std::array<ChatWorkingDots::Dot, 3> ChatWorkingDots::dots() const {
  std::array<Dot, 3> d{};
  for (int i = 0; i < 3; ++i) {
    // Each dot trails the one before it by 0.22 of a cycle, so the pulse travels left to right. At
    // t = 0 the first has phase 0.5: opacity 0.675, raised 0.75.
    const double phase = (std::sin(2 * std::numbers::pi * (2.4 * t - 0.22 * i)) + 1) / 2;
    d[size_t(i)] = {0.35 + 0.65 * phase, 1.5 * phase};
  }
  return d;
}

void ChatWorkingDots::paint(QPainter& p, QPointF leftCentre) const {
  const auto d = dots();
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // setOpacity replaces the current value, so the caller's opacity is read once and multiplied in
  // for each dot. Reading it inside the loop would compound the dots' own opacities.
  const double opacity = p.opacity();
  for (int i = 0; i < 3; ++i) {
    p.setOpacity(opacity * d[size_t(i)].opacity);
    p.setBrush(Theme::lavender);
    p.drawEllipse(QRectF(leftCentre.x() + i * 7, leftCentre.y() - 2 - d[size_t(i)].raised, 4, 4));
  }
  p.restore();
}

void WindowDots::paint(QPainter& p, QPointF leftCentre) const {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Theme::withOpacity(Qt::white, 0.16));
  for (int i = 0; i < 3; ++i) p.drawEllipse(QRectF(leftCentre.x() + i * 10, leftCentre.y() - 3, 6, 6));
  p.restore();
}

}  // namespace tovrin::installer
