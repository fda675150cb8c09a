/*
 * Draws a pulsing heart whose size depends on time alone: the clock's time since construction goes
 * through the beat table to a scale, and painting applies that scale to a fixed outline and a
 * cached glow. The repeating timer only asks for repaints, so a late or lost tick never shifts the
 * pulse.
 */
#include "BeatingHeart.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "Theme.h"
#include "ui/BlurredShapeCache.h"

namespace tovrin::handoff {

const std::array<BeatingHeart::Segment, 5> BeatingHeart::beat{{
    {1.16, 0.13}, {1.0, 0.15}, {1.11, 0.13}, {1.0, 0.2}, {1.0, 0.9}}};

double BeatingHeart::period_s() {
  double p = 0;
  for (const auto& s : beat) p += s.duration_s;
  return p;
}

// Walks the table with the time left in the current period, easing from the previous segment's
// scale to this one's. At t = 0.205 the first 0.13 s are spent, 0.075 of 0.15 s remain as p = 0.5,
// and the scale is halfway from 1.16 to 1.0: 1.08.
double BeatingHeart::scale(double t_s) {
  double u = std::fmod(t_s, period_s());
  double from = 1.0;
  for (const auto& s : beat) {
    if (u <= s.duration_s) {
      const double p = s.duration_s > 0 ? u / s.duration_s : 1;
      const double eased = p * p * (3 - 2 * p);
      return from + (s.scale - from) * eased;
    }
    u -= s.duration_s;
    from = s.scale;
  }
  // Reached only if rounding in the subtractions leaves a sliver of time past the last segment.
  return 1.0;
}

QPainterPath BeatingHeart::heartPath(double height) {
  // Two lobes and a point, in a unit box 1.1 wide and 1 tall, then scaled.
  QPainterPath p;
  p.moveTo(0, 0.98);
  p.cubicTo(-0.22, 0.80, -0.55, 0.56, -0.55, 0.24);
  p.cubicTo(-0.55, -0.05, -0.33, -0.22, -0.19, -0.22);
  p.cubicTo(-0.09, -0.22, -0.02, -0.17, 0, -0.09);
  p.cubicTo(0.02, -0.17, 0.09, -0.22, 0.19, -0.22);
  p.cubicTo(0.33, -0.22, 0.55, -0.05, 0.55, 0.24);
  p.cubicTo(0.55, 0.56, 0.22, 0.80, 0, 0.98);
  p.closeSubpath();
  QTransform t;
  // The outline runs from y = -0.22 to 0.98, so it is 1.2 tall with its middle at 0.38. The later
  // translate acts on points first, in unit coordinates; at height 54 the result spans -27 to 27.
  t.scale(height / 1.2, height / 1.2);
  t.translate(0, -0.38);
  return t.map(p);
}

void BeatingHeart::paintGlyph(QPainter& painter, QPointF center, double s) {
  static ui::BlurredShapeCache glowCache(2);
  static const QPainterPath path = heartPath(kGlyphSize);
  const double dpr = std::max(1.0, painter.device()->devicePixelRatioF());
  const int side = int(std::ceil((kGlyphSize + 4 * kGlowRadius) * dpr));
  QColor glowColour = Theme::orchid;
  glowColour.setAlphaF(kGlowOpacity);
  // The beat scale is no part of the key, so the same image serves the whole pulse.
  const QImage glow = glowCache.get({QSize(side, side), glowColour.rgba(), kGlowRadius * dpr, 0x4ea27},
                                    [&](QPainter& p) {
                                      p.setRenderHint(QPainter::Antialiasing);
                                      p.translate(side / 2.0, side / 2.0);
                                      p.scale(dpr, dpr);
                                      p.fillPath(path, glowColour);
                                    });
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.translate(center);
  painter.scale(s, s);
  // Undoes the rounding up of side: at a ratio of 1.25, 137.5 becomes 138 pixels, drawn 110.4
  // wide.
  const double logical = side / dpr;
  painter.drawImage(QRectF(-logical / 2, -logical / 2, logical, logical), glow);
  painter.fillPath(path, Theme::orchid);
  painter.restore();
}

BeatingHeart::BeatingHeart(ui::Clock& clock, QWidget* parent)
    : QWidget(parent), clock_(clock), start_s_(clock.now()) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize BeatingHeart::sizeHint() const { return glyphBox().toSize(); }

double BeatingHeart::currentScale() const { return scale(clock_.now() - start_s_); }

void BeatingHeart::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintGlyph(p, QRectF(rect()).center(), currentScale());
}

void BeatingHeart::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  repaint_ = clock_.scheduleRepeating(kRepaintInterval_s, [this] { update(); });
}

void BeatingHeart::hideEvent(QHideEvent* event) {
  repaint_.cancel();
  QWidget::hideEvent(event);
}

}  // namespace tovrin::handoff
