#include "GlowEdges.h"

#include <QBitmap>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "Theme.h"
#include "ui/Curves.h"

namespace tovrin::glow {
namespace {

QPainterPath rounded(const QRectF& r, double radius) {
  QPainterPath p;
  p.addRoundedRect(r, radius, radius);
  return p;
}

// Drawing and blurring the outer glow of a view of `size`: the stroke is centred on the
// outline, so half of it lies outside the view; the image has room for that half and for the
// blur around it, and `margin` tells where the view starts in it.
QImage blurredRing(QSize size, const QColor& colour, double depth, ui::BlurredShapeCache& cache,
                   int* margin) {
  const double width = GlowLook::kStrokeWidth * depth;
  const double blur = GlowLook::kBlurRadius * depth;
  *margin = int(std::ceil(width / 2 + 1.5 * blur)) + 1;
  const QSize padded = size + QSize(2 * *margin, 2 * *margin);
  const uint64_t shape = (uint64_t(size.width()) << 40) ^ (uint64_t(size.height()) << 20) ^
                         uint64_t(std::llround(width * 64));
  const int m = *margin;
  return cache.get({padded, colour.rgba(), blur, shape}, [&](QPainter& p) {
    QPen pen(colour, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(rounded(QRectF(m, m, size.width(), size.height()), GlowLook::kCornerRadius));
  });
}

}  // namespace

QColor glowColour(bool finishing) { return finishing ? Theme::lavender : Theme::orchid; }

QImage renderGlowEdges(QSize size, bool finishing, double depth, const std::vector<QRectF>& cutouts,
                       ui::BlurredShapeCache* cache, int outside) {
  QImage out(size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  outside = std::max(outside, 0);
  const QSize outlineSize = size - QSize(2 * outside, 2 * outside);
  if (size.isEmpty() || outlineSize.isEmpty()) return out;
  ui::BlurredShapeCache local(1);
  ui::BlurredShapeCache& ringCache = cache ? *cache : local;
  const QColor c = glowColour(finishing);
  int margin = 0;
  const QImage ring = blurredRing(outlineSize, c, depth, ringCache, &margin);

  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(outside, outside, outlineSize.width(), outlineSize.height());
  if (outside == 0) {
    p.setClipPath(rounded(r, GlowLook::kCornerRadius));
  } else {
    QPainterPath ringArea;
    ringArea.addRect(QRectF(0, 0, size.width(), size.height()));
    ringArea.addRect(r);  // the window is square-cornered: none of it is drawn over
    ringArea.setFillRule(Qt::OddEvenFill);
    p.setClipPath(ringArea);
  }
  p.drawImage(QPointF(outside - margin, outside - margin), ring);
  QColor line = c;
  line.setAlphaF(GlowLook::kInnerLineOpacity);
  p.setPen(QPen(line, GlowLook::kInnerLineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
  p.setBrush(Qt::NoBrush);
  // The thin line runs just inside the outline, or just outside it when the glow faces out.
  const double inset = outside == 0 ? GlowLook::kInnerLineInset : -GlowLook::kInnerLineInset;
  p.drawPath(rounded(r.adjusted(inset, inset, -inset, -inset), GlowLook::kCornerRadius - inset));
  p.setClipping(false);
  p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
  for (const QRectF& cut : cutouts) p.fillRect(cut, Qt::black);
  return out;
}

void paintGlowEdges(QPainter& painter, const QRectF& rect, bool finishing, double depth,
                    const std::vector<QRectF>& cutouts, double strength) {
  static ui::BlurredShapeCache cache(4);
  const QImage glow = renderGlowEdges(rect.size().toSize(), finishing, depth, cutouts, &cache);
  painter.save();
  painter.setOpacity(painter.opacity() * strength);
  painter.drawImage(rect.topLeft(), glow);
  painter.restore();
}

QRegion glowBand(const QImage& glow, int minAlpha) {
  QImage mask(glow.size(), QImage::Format_MonoLSB);
  mask.fill(0);
  for (int y = 0; y < glow.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(glow.constScanLine(y));
    uchar* bits = mask.scanLine(y);
    for (int x = 0; x < glow.width(); ++x)
      if (qAlpha(row[x]) >= minAlpha) bits[x >> 3] |= uchar(1u << (x & 7));
  }
  mask.setColorCount(2);
  mask.setColor(0, qRgb(255, 255, 255));
  mask.setColor(1, qRgb(0, 0, 0));
  return QRegion(QBitmap::fromImage(mask));
}

GlowEdges::GlowEdges(bool finishing, double depth, std::vector<QRectF> cutouts, ui::Clock& clock,
                     QWidget* parent)
    : QWidget(parent), finishing_(finishing), depth_(depth), cutouts_(std::move(cutouts)), clock_(clock) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_NoSystemBackground);
}

GlowEdges::~GlowEdges() = default;

void GlowEdges::setLook(bool finishing, double depth, std::vector<QRectF> cutouts) {
  if (finishing != finishing_ && appearedAt_ >= 0 && !size().isEmpty()) {
    // Seen already: the colour change cross-fades.
    previous_ = image();
    crossFadeStart_ = clock_.now();
  }
  if (finishing == finishing_ && depth == depth_ && cutouts == cutouts_) return;
  finishing_ = finishing;
  depth_ = depth;
  cutouts_ = std::move(cutouts);
  dirty_ = true;
  update();
  updateTicking();
}

void GlowEdges::setOutside(int outside) {
  outside = std::max(outside, 0);
  if (outside == outside_) return;
  outside_ = outside;
  previous_ = QImage();  // a cross-fade between the two faces would not line up
  dirty_ = true;
  update();
}

void GlowEdges::setReduceMotion(bool on) {
  reduceMotion_ = on;
  emit strengthChanged(strength());
  update();
  updateTicking();
}

double GlowEdges::strength() const {
  if (reduceMotion_) return 1;
  if (appearedAt_ < 0) return GlowLook::kLowStrength;
  return ui::breathe(ui::kEaseInOut, GlowLook::kLowStrength, 1, (clock_.now() - appearedAt_) * 1000,
                     GlowLook::kBreathPeriod_s * 1000);
}

void GlowEdges::setStrengthShownByWindow(bool on) {
  if (on == strengthShownByWindow_) return;
  strengthShownByWindow_ = on;
  update();
  updateTicking();
}

void GlowEdges::setPaintOpacity(double opacity) {
  if (opacity == paintOpacity_) return;
  paintOpacity_ = opacity;
  update();
}

const QImage& GlowEdges::image() {
  if (dirty_ || image_.size() != size()) {
    image_ = renderGlowEdges(size(), finishing_, depth_, cutouts_, &cache_, outside_);
    // The strips along the edges that can hold ink: half the stroke plus the blur's reach.
    const int reach = int(std::ceil(GlowLook::kStrokeWidth * depth_ / 2 + 1.5 * GlowLook::kBlurRadius * depth_)) + 2;
    band_ = QRegion(rect()) - QRegion(rect().adjusted(reach, reach, -reach, -reach));
    dirty_ = false;
    ++compositions_;
  }
  return image_;
}

double GlowEdges::crossFadeProgress() const {
  if (crossFadeStart_ < 0) return 1;
  return std::min(1.0, (clock_.now() - crossFadeStart_) / GlowLook::kCrossFade_s);
}

void GlowEdges::paintEvent(QPaintEvent* event) {
  ++paints_;
  const QImage& current = image();
  QPainter p(this);
  const double s = (strengthShownByWindow_ ? 1.0 : strength()) * paintOpacity_;
  const double fade = crossFadeProgress();
  const bool crossFading = fade < 1 && previous_.size() == current.size();
  const double e = crossFading ? ui::easeInOut(fade) : 1;
  // Strip by strip, at most 64 lines each: Qt's raster engine hands a larger fill or blend to
  // its thread pool in pieces, and waking those threads for a thin band costs more (several
  // context switches per piece, 15 times a second) than the drawing itself.
  constexpr int kStripLines = 64;
  for (const QRect& r : event->region()) {
    for (int y = r.top(); y <= r.bottom(); y += kStripLines) {
      const QRect strip(r.left(), y, r.width(), std::min(kStripLines, r.bottom() + 1 - y));
      p.setCompositionMode(QPainter::CompositionMode_Source);
      p.setOpacity(1);
      p.fillRect(strip, Qt::transparent);
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
      if (crossFading) {
        p.setOpacity(s * (1 - e));
        p.drawImage(strip.topLeft(), previous_, strip);
      }
      p.setOpacity(s * e);
      p.drawImage(strip.topLeft(), current, strip);
    }
  }
}

void GlowEdges::showEvent(QShowEvent*) {
  if (appearedAt_ < 0) appearedAt_ = clock_.now();
  updateTicking();
}

void GlowEdges::hideEvent(QHideEvent*) { ticker_.cancel(); }

void GlowEdges::updateTicking() {
  const bool needed = isVisible() && (!reduceMotion_ || crossFadeProgress() < 1);
  if (!needed) {
    ticker_.cancel();
    return;
  }
  // A step of the breathing costs a repaint of the band unless the window shows it through
  // its opacity; a slow breath needs no more than 15 steps a second then.
  const double interval_s = strengthShownByWindow_ || crossFadeProgress() < 1 ? 1.0 / 30 : 1.0 / 15;
  if (!ticker_.active() || interval_s != tickInterval_s_) {
    tickInterval_s_ = interval_s;
    ticker_ = clock_.scheduleRepeating(interval_s, [this] { tick(); });
  }
}

void GlowEdges::tick() {
  if (crossFadeStart_ >= 0 && crossFadeProgress() >= 1) {
    crossFadeStart_ = -1;
    previous_ = QImage();
    update();
  } else if (crossFadeStart_ >= 0) {
    update();
  }
  emit strengthChanged(strength());
  if (!strengthShownByWindow_ && !reduceMotion_) {
    // Only the band carries ink; the rest stays transparent.
    image();
    update(band_);
  }
  updateTicking();
}

}  // namespace tovrin::glow
