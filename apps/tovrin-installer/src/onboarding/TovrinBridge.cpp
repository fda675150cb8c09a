/*
 * Derives the bridge's look from the script time and then paints it: a glowing line, dots
 * travelling along it and a badge with the logo in the middle. frame() does the timing and the
 * second paint overload only draws the values it is given. The paint order matters, as the badge's
 * disc must cover the line and the dots passing beneath it.
 */
#include "TovrinBridge.h"

#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "OnboardingChat.h"
#include "PaintCache.h"
#include "Theme.h"

namespace tovrin::installer {

namespace S = OnboardingScript;

TovrinBridge::Frame TovrinBridge::frame() const {
  Frame f;
  for (const OnboardingChat::Exchange& x : OnboardingChat::script()) {
    const double lo = x.working.lower, up = x.working.upper;
    // Activity is a rise starting at the working span's beginning times a fade around its end. The
    // maximum over the exchanges, here and for the beat, keeps overlapping ones from adding up.
    f.activity = std::max(f.activity, S::ease(S::easeOut, t, lo, lo + 0.3) * (1 - S::ease(S::easeOut, t, up - 0.2, up + 0.3)));
    for (double c : x.checks) f.beat = std::max(f.beat, S::pulse(t - c, S::badgeBeat));
  }
  const double a = f.activity, b = f.beat;
  f.lineOpacity = 0.6 * a + 0.22;
  f.lineGlow = 0.7 * a;
  for (int k = 0; k < 3; ++k) {
    // A dot takes 0.9 s to cross, and the three are a third of a cycle apart. At t = 3.8 the
    // phases are 0.5, 0.83 and 0.17, which at width 34 puts them at 0, 11.3 and -11.3.
    const double u = (t - 3.35) / 0.9 + k / 3.0;
    Dot& d = f.dots[size_t(k)];
    d.phase = u - std::trunc(u);
    d.x = (d.phase - 0.5) * size.width();
    // The sine is 0 at both ends, which hides the jump back to the start. Early in the script the
    // phase can be negative, and the clamp keeps such a dot invisible.
    d.opacity = std::sin(std::max(d.phase, 0.0) * std::numbers::pi) * a;
  }
  f.outline = 0.5 * a + 0.35;
  f.shadowOpacity = 0.6 * b;
  f.shadowRadius = 8 * b;
  f.scale = 1 + 0.12 * b;
  return f;
}

void TovrinBridge::paint(QPainter& p, QPointF topLeft, PaintCache& cache) const { paint(p, topLeft, frame(), cache); }

void TovrinBridge::paint(QPainter& p, QPointF topLeft, const Frame& f, PaintCache& cache) const {
  const double w = size.width();
  const QPointF c = topLeft + QPointF(w / 2, size.height() / 2);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);

  // The line.
  const QPainterPath line = capsule(QRectF(c.x() - w / 2, c.y() - 1, w, 2));
  if (f.lineGlow > 0) drawBlurred(p, cache, line, Theme::lavender, 4, f.lineGlow);
  p.fillPath(line, Theme::withOpacity(Theme::lavender, f.lineOpacity));

  // The travelling dots.
  p.setPen(Qt::NoPen);
  for (const Dot& d : f.dots) {
    if (d.opacity <= 0) continue;
    p.setBrush(Theme::withOpacity(Qt::white, std::min(1.0, d.opacity)));
    p.drawEllipse(QPointF(c.x() + d.x, c.y()), 2, 2);
  }

  // The badge, scaled about its centre.
  p.translate(c);
  // Everything from here on uses coordinates around the badge's centre, so shadow, disc, logo and
  // ring grow together.
  p.scale(f.scale, f.scale);
  QPainterPath disc;
  disc.addEllipse(QPointF(0, 0), kBadge / 2, kBadge / 2);
  if (f.shadowOpacity > 0 && f.shadowRadius > 0)
    drawBlurred(p, cache, disc, Theme::lavender, f.shadowRadius, f.shadowOpacity);
  p.fillPath(disc, Theme::backgroundTop);
  // The logo, scaled once to the device's pixels for a 14 pt square.
  const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  const QImage logo = cache.logo(int(std::lround(kLogo * dpr)));
  if (!logo.isNull()) {
    // Back from device pixels to points: at a ratio of 2, 28 pixels fill 14 points.
    const QSizeF fitted = QSizeF(logo.size()) / dpr;
    p.drawImage(QRectF(QPointF(-fitted.width() / 2, -fitted.height() / 2), fitted), logo);
  }
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(Theme::withOpacity(Theme::lavender, f.outline), 1));
  // Half the pen's width is taken off the radius so that the ring stays within the disc.
  p.drawEllipse(QPointF(0, 0), kBadge / 2 - 0.5, kBadge / 2 - 0.5);
  p.restore();
}

}  // namespace tovrin::installer
