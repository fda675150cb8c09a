/*
 * Draws a logo over a blurred lavender glow, with size and glow both driven by one breath value
 * between 0 and 1. The first showing stamps a start time, and from then on the breath is worked
 * out from the clock at each draw, so the repeating timer only asks for repaints and carries no
 * state. On screen the drawing runs through the GlowOverhang callback, which may paint outside the
 * widget's frame. The blurred glows sit in a cache shared by all instances.
 */
#include "widgets/GlowingBear.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

#include "Theme.h"
#include "ui/BlurredShapeCache.h"
#include "ui/Curves.h"
#include "widgets/GlowOverhang.h"

namespace tovrin::installer {

namespace {

// The logo's place in a square `frame`: scaled to fit, centred.
QRectF fitted(const QImage& logo, const QRectF& frame) {
  // A 200 × 100 logo in a 112 px square becomes 112 × 56, with 28 px free above and below.
  QSizeF s = QSizeF(logo.size()).scaled(frame.size(), Qt::KeepAspectRatio);
  return QRectF(frame.center() - QPointF(s.width() / 2, s.height() / 2), s);
}

// The logo's outline in lavender, blurred with `radius`, for a logo drawn in a `side` square;
// the image is the square plus twice the radius on every side.
QImage glowImage(const QImage& logo, double side, double radius, double dpr) {
  static ui::BlurredShapeCache cache(4);
  const double margin = 2 * radius;
  // For a side of 112 and a radius of 22.4 at a pixel ratio of 1, the margin is 44.8 and the image
  // 201.6, rounded up to 202 px.
  const int px = int(std::ceil((side + 2 * margin) * dpr));
  // The image's cache key makes a different logo miss the cache; the side goes in at steps of 1/64
  // px, so fractional sizes stay apart.
  const uint64_t shapeId = (uint64_t(logo.cacheKey()) * 31u) ^ uint64_t(std::llround(side * 64));
  return cache.get({QSize(px, px), QColor(Theme::lavender).rgba(), radius * dpr, shapeId}, [&](QPainter& g) {
    g.setRenderHint(QPainter::SmoothPixmapTransform);
    g.scale(dpr, dpr);
    const QRectF place = fitted(logo, QRectF(margin, margin, side, side));
    g.drawImage(place, logo);
    // SourceIn keeps the alpha already drawn and replaces the colour, so the fill turns the logo
    // into a lavender silhouette. It has to follow the drawing of the logo.
    g.setCompositionMode(QPainter::CompositionMode_SourceIn);
    g.fillRect(QRectF(0, 0, px / dpr, px / dpr), Theme::lavender);
  });
}

}  // namespace

GlowingBear::GlowingBear(qreal size, ui::Clock& clock, QWidget* parent)
    : QWidget(parent), size_(size), clock_(clock) {
  const int side = int(std::lround(size));
  setFixedSize(side, side);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  overhang_ = new GlowOverhang(this, overhang(size), [this](QPainter& p) {
    const auto& logo = Theme::logo();
    paint(p, QRectF(rect()), logo ? &*logo : nullptr, inhale());
  });
}

QSize GlowingBear::sizeHint() const { return size(); }

double GlowingBear::inhaleAt(double elapsed_s) {
  return ui::breathe(ui::kEaseInOut, 0, 1, elapsed_s * 1000, kBreath_s * 1000);
}

// A negative start time means not shown yet, which counts as rest.
double GlowingBear::inhale() const { return appearedAt_s_ < 0 ? 0 : inhaleAt(clock_.now() - appearedAt_s_); }

// For a size of 112 this is 1.96 for the swelling, 69.55 for the glow, itself swollen, and 1
// spare: about 72.5 px.
qreal GlowingBear::overhang(qreal size) {
  // The widest glow (twice its radius) around the swollen logo.
  return size * (kInhaledScale - 1) / 2 + 2 * kInhaledGlowRadius * size * kInhaledScale + 1;
}

void GlowingBear::paint(QPainter& p, const QRectF& frame, const QImage* logo, double inhale) {
  if (!logo || logo->isNull() || frame.isEmpty()) return;
  const double t = std::clamp(inhale, 0.0, 1.0);
  const double side = std::min(frame.width(), frame.height());
  const double dpr = std::max(1.0, p.device() ? p.device()->devicePixelRatioF() : 1.0);
  p.save();
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF c = frame.center();
  const double scale = 1 + (kInhaledScale - 1) * t;
  p.translate(c);
  // The swelling is left to the painter, so the side passed to glowImage stays the same through
  // the breath and the cached blurs keep fitting.
  p.scale(scale, scale);
  p.translate(-c);
  const QRectF square(c.x() - side / 2, c.y() - side / 2, side, side);

  // The glow between the resting and the inhaled one: both kept blurred, blended by the breath.
  const double restRadius = kRestGlowRadius * side, inRadius = kInhaledGlowRadius * side;
  // Half way in, the two glows have opacities 0.16 and 0.275; at either end one of them is 0 and
  // is skipped below.
  const double glowOpacity[2] = {kRestGlowOpacity * (1 - t), kInhaledGlowOpacity * t};
  const double radius[2] = {restRadius, inRadius};
  for (int k = 0; k < 2; ++k) {
    if (glowOpacity[k] <= 0) continue;
    const QImage glow = glowImage(*logo, side, radius[k], dpr);
    const double margin = 2 * radius[k];
    p.save();
    p.setOpacity(p.opacity() * glowOpacity[k]);
    p.drawImage(square.adjusted(-margin, -margin, margin, margin), glow);
    p.restore();
  }
  p.drawImage(fitted(*logo, square), *logo);
  p.restore();
}

void GlowingBear::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const auto& logo = Theme::logo();
  paint(p, QRectF(rect()), logo ? &*logo : nullptr, inhale());
}

void GlowingBear::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Stamped once only: after hiding and showing again, the breath is where it would have been had
  // it never been hidden.
  if (appearedAt_s_ < 0) appearedAt_s_ = clock_.now();
  // Without a logo the breath has nothing to draw: no repaints.
  if (Theme::logo()) repaint_ = clock_.scheduleRepeating(kRepaintInterval_s, [this] { update(); });
}

void GlowingBear::hideEvent(QHideEvent* event) {
  repaint_.cancel();
  QWidget::hideEvent(event);
}

// The effect belongs to this widget. Setting another graphics effect on the widget would delete it
// and leave overhang_ dangling.
void GlowingBear::setPresentation(double scale, double opacity) { overhang_->setPresentation(scale, opacity); }

double GlowingBear::presentationScale() const { return overhang_->presentationScale(); }

double GlowingBear::presentationOpacity() const { return overhang_->presentationOpacity(); }

}  // namespace tovrin::installer
