/*
 * Draws a round status symbol in one of four looks and keeps the two moving ones repainting. The
 * static paint() works out the picture from the frame, kind and time it is given; paintEvent() and
 * the GlowOverhang callback both call it with kind_ and elapsed_s(), so they follow the same state
 * and clock. showEvent() starts that time once, and updateTicking() matches the repeating repaint
 * to the kind and to whether the widget is visible.
 */
#include "widgets/StatusMark.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "Theme.h"
#include "ui/BlurredShapeCache.h"
#include "ui/Curves.h"
#include "widgets/GlowOverhang.h"
#include "widgets/Symbols.h"

namespace tovrin::installer {

namespace {

constexpr double kLineWidth = 4;
constexpr double kRingLineWidth = 1.5;
constexpr double kDotSide = 16;
constexpr double kArcGlowRadius = 6, kArcGlowOpacity = 0.5;
constexpr double kDotGlowRadius = 6, kDotGlowOpacity = 0.6;
// paintGlow() leaves twice the blur radius round a shape, so this glow, the widest, ends 24 px
// outside the frame and must stay within StatusMark::kOverhang (26).
constexpr double kDiscGlowRadius = 12, kDiscGlowOpacity = 0.5;
constexpr double kRingLow = 0.45, kRingHigh = 1.2;
constexpr double kCheckSize = 22, kBangSize = 24;
constexpr double kProblemFillOpacity = 0.14;

ui::BlurredShapeCache& glowCache() {
  static ui::BlurredShapeCache cache(6);
  return cache;
}

// The arc from 3 o'clock clockwise over `kArcLength` of a circle of `radius` about (0, 0).
QPainterPath arcPath(double radius) {
  const QRectF box(-radius, -radius, 2 * radius, 2 * radius);
  QPainterPath p;
  p.arcMoveTo(box, 0);
  // Qt counts angles counter-clockwise, so the sweep of 360 × 0.28 = 100.8 degrees has to be
  // negative.
  p.arcTo(box, 0, -360.0 * StatusMark::kArcLength);
  return p;
}

// Draws the blurred glow of a shape centred on `centre`. `draw` paints the shape (in `colour`)
// about (0, 0); `reach` is how far the shape goes from its centre.
void paintGlow(QPainter& p, QPointF centre, double reach, double radius, QColor colour, uint64_t shapeId,
               const std::function<void(QPainter&)>& draw) {
  const double dpr = std::max(1.0, p.device() ? p.device()->devicePixelRatioF() : 1.0);
  // Room for the blur to fade out before the image's edge. The arc in a 56 px frame has reach 30
  // and radius 6, so `half` is 42 and the side 84 pixels, or 168 at a device pixel ratio of 2.
  const double half = reach + 2 * radius;
  const int side = int(std::ceil(2 * half * dpr));
  // The key has to tell apart all images that differ, so size and blur radius go in as device
  // pixels.
  const QImage glow = glowCache().get({QSize(side, side), colour.rgba(), radius * dpr, shapeId}, [&](QPainter& g) {
    g.setRenderHint(QPainter::Antialiasing);
    // The origin moves to the middle in image pixels first; scaling before that would multiply the
    // offset by dpr as well.
    g.translate(side / 2.0, side / 2.0);
    g.scale(dpr, dpr);
    draw(g);
  });
  // `side` was rounded up, so the drawn size is derived back from it; the image is then not
  // squeezed at fractional ratios.
  const double logical = side / dpr;
  p.drawImage(QRectF(centre.x() - logical / 2, centre.y() - logical / 2, logical, logical), glow);
}

}  // namespace

double StatusMark::arcRotation_deg(double t) {
  // The negated test also sends NaN to 0.
  if (!(t > 0)) return 0;
  // Only the fraction of a turn counts: 2.25 s leaves 0.25, which is 90 degrees.
  return 360.0 * (t / kTurn_s - std::floor(t / kTurn_s));
}

// Eased progress through the current pulse, shared by ringScale() and ringOpacity() so that growth
// and fading stay in step. At 3.5 s, 3.5 / 1.4 = 2.5 pulses have passed and the easing gets 0.5.
static double ringProgress(double t) {
  if (!(t > 0)) return 0;
  return ui::easeOut(t / StatusMark::kPulse_s - std::floor(t / StatusMark::kPulse_s));
}

double StatusMark::ringScale(double t) { return kRingLow + (kRingHigh - kRingLow) * ringProgress(t); }

double StatusMark::ringOpacity(double t) { return 1 - ringProgress(t); }

void StatusMark::paint(QPainter& p, const QRectF& frame, Kind kind, double t) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QPointF c = frame.center();
  const double r = std::min(frame.width(), frame.height()) / 2;
  switch (kind) {
    case Kind::working: {
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.10), kLineWidth));
      p.drawEllipse(c, r, r);
      const QPainterPath arc = arcPath(r);
      const QPen arcPen(Theme::lavender, kLineWidth, Qt::SolidLine, Qt::RoundCap);
      p.translate(c);
      // Turning the painter instead of the path leaves the glow image the same at every angle, so
      // its key does not change during the motion.
      p.rotate(arcRotation_deg(t));
      const QColor glowColour = Theme::withOpacity(Theme::lavender, kArcGlowOpacity);
      // The id carries the radius in sixteenths of a pixel (28 gives 448), because two close radii
      // can round up to the same image side.
      paintGlow(p, {0, 0}, r + kLineWidth / 2, kArcGlowRadius, glowColour, 0xa3c0001u + uint64_t(r * 16),
                [&](QPainter& g) {
                  g.setPen(QPen(glowColour, kLineWidth, Qt::SolidLine, Qt::RoundCap));
                  g.drawPath(arc);
                });
      p.setPen(arcPen);
      p.drawPath(arc);
      break;
    }
    case Kind::waiting: {
      const double s = ringScale(t);
      p.setBrush(Qt::NoBrush);
      // The line width scales with the ring, from 0.675 to 1.8 px. Fully grown in a 56 px frame,
      // the radius is 28 × 1.2 = 33.6, which is past the frame but inside kOverhang.
      p.setPen(QPen(Theme::withOpacity(Theme::lavender, 0.6 * ringOpacity(t)), kRingLineWidth * s));
      p.drawEllipse(c, r * s, r * s);
      const QColor glowColour = Theme::withOpacity(Theme::lavender, kDotGlowOpacity);
      // The dot's size does not depend on the frame, so a fixed id is enough here.
      paintGlow(p, c, kDotSide / 2, kDotGlowRadius, glowColour, 0xd07u, [&](QPainter& g) {
        g.setPen(Qt::NoPen);
        g.setBrush(glowColour);
        g.drawEllipse(QPointF(0, 0), kDotSide / 2, kDotSide / 2);
      });
      p.setPen(Qt::NoPen);
      p.setBrush(Theme::lavender);
      p.drawEllipse(c, kDotSide / 2, kDotSide / 2);
      break;
    }
    case Kind::done: {
      const QColor glowColour = Theme::withOpacity(Theme::lavender, kDiscGlowOpacity);
      paintGlow(p, c, r, kDiscGlowRadius, glowColour, 0xd15c0000u + uint64_t(r * 16), [&](QPainter& g) {
        g.setPen(Qt::NoPen);
        g.setBrush(glowColour);
        g.drawEllipse(QPointF(0, 0), r, r);
      });
      p.setPen(Qt::NoPen);
      p.setBrush(Theme::lavender);
      p.drawEllipse(c, r, r);
      p.fillPath(symbols::checkmark(kCheckSize).translated(c), Theme::ink);
      break;
    }
    case Kind::problem: {
      p.setPen(Qt::NoPen);
      p.setBrush(Theme::withOpacity(Theme::orchid, kProblemFillOpacity));
      p.drawEllipse(c, r, r);
      p.fillPath(symbols::exclamationMark(kBangSize).translated(c), Theme::orchid);
      break;
    }
  }
  p.restore();
}

StatusMark::StatusMark(Kind kind, ui::Clock& clock, QWidget* parent)
    : QWidget(parent), kind_(kind), clock_(clock) {
  setFixedSize(int(kSide), int(kSide));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  overhang_ = new GlowOverhang(this, kOverhang, [this](QPainter& p) { paint(p, QRectF(rect()), kind_, elapsed_s()); });
}

void StatusMark::setKind(Kind kind) {
  if (kind == kind_) return;
  kind_ = kind;
  updateTicking();
  update();
}

double StatusMark::elapsed_s() const { return appearedAt_s_ < 0 ? 0 : clock_.now() - appearedAt_s_; }

void StatusMark::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, QRectF(rect()), kind_, elapsed_s());
}

void StatusMark::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Set on the first show only: a mark hidden and shown again carries on in the same time instead
  // of starting over.
  if (appearedAt_s_ < 0) appearedAt_s_ = clock_.now();
  updateTicking();
}

void StatusMark::hideEvent(QHideEvent* event) {
  // Cancelled directly, not through updateTicking(): when the window system hides a window, as on
  // minimising, isVisible() can still be true.
  repaint_.cancel();
  QWidget::hideEvent(event);
}

void StatusMark::updateTicking() {
  const bool moves = kind_ == Kind::working || kind_ == Kind::waiting;
  if (moves && isVisible()) {
    // A timer already running is kept, so a change from working to waiting does not restart it.
    if (!repaint_.active()) repaint_ = clock_.scheduleRepeating(kRepaintInterval_s, [this] { update(); });
  } else {
    repaint_.cancel();
  }
}

void StatusMark::setPresentation(double scale, double opacity) { overhang_->setPresentation(scale, opacity); }

double StatusMark::presentationScale() const { return overhang_->presentationScale(); }

double StatusMark::presentationOpacity() const { return overhang_->presentationOpacity(); }

}  // namespace tovrin::installer
