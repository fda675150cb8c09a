/*
 * Draws a row of labelled progress bars and animates it when the step changes. lookFor() turns the
 * step into two numbers per column, restingLooks() gathers them for the row, and shown_ holds the
 * looks to draw now, which setCurrent() moves to the new rest through tween_. paint() works from
 * the labels and looks it is given: barRect() and labelRect() place each column, barColour() and
 * labelColour() colour it. steps_, labels_ and shown_ have equal lengths from the constructor on,
 * and the tween's indexing relies on that.
 */
#include "widgets/StepIndicator.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "Theme.h"
#include "ui/BlurredShapeCache.h"
#include "ui/Curves.h"
#include "ui/Localization.h"
#include "widgets/GlowOverhang.h"

namespace tovrin::installer {

namespace {

QFont labelFont(bool current) { return Theme::font(StepIndicator::kLabelSize, current ? QFont::DemiBold : QFont::Medium); }

double lerp(double a, double b, double t) { return a + (b - a) * t; }

QPainterPath capsule(const QRectF& r) {
  QPainterPath p;
  const qreal radius = std::min(r.width(), r.height()) / 2;
  p.addRoundedRect(r, radius, radius);
  return p;
}

}  // namespace

StepIndicator::StepIndicator(int current, const QStringList& steps, ui::Clock& clock, QWidget* parent)
    : QWidget(parent), current_(current), steps_(steps), clock_(clock) {
  for (const QString& key : steps_) labels_ << ui::localized(key);
  // Needs current_ and steps_, both set in the initialiser list.
  shown_ = restingLooks();
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  new GlowOverhang(this, kOverhang, [this](QPainter& p) { paint(p, QRectF(rect()), labels_, shown_); });
}

// `index` counts from 0 and `current` from 1. With current = 2, column 0 is {1, 0}, column 1 is
// {1, 1} and column 2 is {0, 0}; so the current column is also a reached one, and a current of 0
// leaves the whole row unreached.
StepIndicator::ColumnLook StepIndicator::lookFor(int index, int current) {
  return {index < current ? 1.0 : 0.0, index + 1 == current ? 1.0 : 0.0};
}

std::vector<StepIndicator::ColumnLook> StepIndicator::restingLooks() const {
  std::vector<ColumnLook> looks;
  for (int i = 0; i < steps_.size(); ++i) looks.push_back(lookFor(i, current_));
  return looks;
}

void StepIndicator::setCurrent(int current) {
  if (current == current_) return;
  // Must come before restingLooks(), which reads current_.
  current_ = current;
  const std::vector<ColumnLook> to = restingLooks();
  if (!isVisible()) {
    tween_.cancel();
    shown_ = to;
    update();
    return;
  }
  // Starting from the looks on screen, not from the old step's rest, avoids a jump when the step
  // changes again mid-animation. Both ends are captured by value because the callback overwrites
  // shown_ at each step.
  const std::vector<ColumnLook> from = shown_;
  tween_.start(clock_, kAnimation_s, ui::kEaseInOut, [this, from, to](double e) {
    for (size_t i = 0; i < shown_.size(); ++i)
      shown_[i] = {lerp(from[i].reached, to[i].reached, e), lerp(from[i].current, to[i].current, e)};
    update();
  });
}

void StepIndicator::hideEvent(QHideEvent* event) {
  // No motion while hidden: a change under way is finished at once.
  if (tween_.running()) {
    tween_.cancel();
    shown_ = restingLooks();
  }
  QWidget::hideEvent(event);
}

// Equal columns with a gap between neighbours: four columns in 344 px give (344 - 24) / 4 = 80 px
// each, so column 2 starts at 2 × 88 = 176. A frame narrower than its gaps gives zero width, and
// no columns give an empty rectangle instead of a division by zero.
QRectF StepIndicator::barRect(const QRectF& frame, int count, int index) {
  if (count <= 0) return {};
  const qreal w = std::max<qreal>(0, (frame.width() - kSpacing * (count - 1)) / count);
  return QRectF(frame.left() + index * (w + kSpacing), frame.top(), w, kBarHeight);
}

QRectF StepIndicator::labelRect(const QRectF& frame, int count, int index) {
  const QRectF bar = barRect(frame, count, index);
  // Measured in the semibold font for every column, so the box keeps its height when the current
  // step moves.
  const qreal h = QFontMetricsF(labelFont(true)).height();
  return QRectF(bar.left(), frame.top() + kBarHeight + kLabelGap, bar.width(), h);
}

QColor StepIndicator::barColour(const ColumnLook& look) {
  // Blended premultiplied, as one colour fading into the other.
  const QColor from = QColor::fromRgbF(1, 1, 1, kUnreachedBarOpacity);
  const QColor to = Theme::lavender;
  const double t = std::clamp(look.reached, 0.0, 1.0);
  const double a = lerp(from.alphaF(), to.alphaF(), t);
  // Guards the division by `a` in `channel`.
  if (a <= 0) return Qt::transparent;
  // Weights each end by its own alpha, then divides the blended alpha out again. Halfway to an
  // opaque colour, alpha is (0.12 + 1) / 2 = 0.56 and white counts for 0.06 / 0.56, about 11 %, so
  // the faint white does not wash out the blend.
  auto channel = [&](double f, double g) {
    return std::clamp(lerp(f * from.alphaF(), g * to.alphaF(), t) / a, 0.0, 1.0);
  };
  return QColor::fromRgbF(float(channel(from.redF(), to.redF())), float(channel(from.greenF(), to.greenF())),
                          float(channel(from.blueF(), to.blueF())), float(a));
}

// Only the alpha of secondaryText is used; the colour itself comes from Theme::text. If that alpha
// were 0.6, a label ahead would get 0.39, a reached one 0.6 and the current one 1.
QColor StepIndicator::labelColour(const ColumnLook& look) {
  const double secondary = Theme::secondaryText.alphaF();
  const double rest = lerp(secondary * kAheadOpacity, secondary, std::clamp(look.reached, 0.0, 1.0));
  return Theme::withOpacity(Theme::text, lerp(rest, 1.0, std::clamp(look.current, 0.0, 1.0)));
}

void StepIndicator::paint(QPainter& p, const QRectF& frame, const QStringList& labels,
                          const std::vector<ColumnLook>& looks) {
  static ui::BlurredShapeCache glowCache(2);
  // Also the column count for the layout, so surplus labels or looks take no space.
  const int n = int(std::min<size_t>(labels.size(), looks.size()));
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const double dpr = std::max(1.0, p.device() ? p.device()->devicePixelRatioF() : 1.0);
  for (int i = 0; i < n; ++i) {
    const ColumnLook& look = looks[size_t(i)];
    const QRectF bar = barRect(frame, n, i);
    if (look.reached > 0 && bar.width() > 0) {
      const QColor glowColour = Theme::withOpacity(Theme::lavender, kGlowOpacity);
      // Room for the blur on each side, 6 px, which has to stay within kOverhang (8). An 80 px bar
      // gives an image of 92 × 15 pixels at a ratio of 1.
      const double margin = 2 * kGlowRadius;
      const QSize size(int(std::ceil((bar.width() + 2 * margin) * dpr)),
                       int(std::ceil((bar.height() + 2 * margin) * dpr)));
      const QImage glow = glowCache.get({size, glowColour.rgba(), kGlowRadius * dpr, 0xba7u}, [&](QPainter& g) {
        g.setRenderHint(QPainter::Antialiasing);
        g.scale(dpr, dpr);
        g.fillPath(capsule(QRectF(margin, margin, bar.width(), bar.height())), glowColour);
      });
      p.save();
      // The glow image is made at full strength and faded here, so an animation does not need a
      // new image per step. Multiplying keeps any opacity the caller has set.
      p.setOpacity(p.opacity() * std::min(1.0, look.reached));
      p.drawImage(QRectF(bar.left() - margin, bar.top() - margin, size.width() / dpr, size.height() / dpr), glow);
      p.restore();
    }
    p.fillPath(capsule(bar), barColour(look));

    // A font weight is not blended like the colours, so it switches at the halfway point.
    const bool current = look.current >= 0.5;
    const QFont font = labelFont(current);
    const QRectF box = labelRect(frame, n, i);
    p.setFont(font);
    p.setPen(labelColour(look));
    p.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
               QFontMetricsF(font).elidedText(labels[i], Qt::ElideRight, box.width()));
  }
  p.restore();
}

QSize StepIndicator::sizeHint() const {
  const QFontMetricsF fm(labelFont(true));
  qreal widest = 0;
  for (const QString& l : labels_) widest = std::max(widest, fm.horizontalAdvance(l));
  const int n = int(labels_.size());
  // Columns share the width equally, so each must fit the widest label: four columns with a widest
  // label of 60.5 px ask for 242 + 24 = 266.
  const qreal w = n > 0 ? n * widest + kSpacing * (n - 1) : 0;
  return QSize(int(std::ceil(w)), int(std::ceil(kBarHeight + kLabelGap + fm.height())));
}

// Zero width lets a layout squeeze the row, since paint() shortens the labels; the height is not
// given up.
QSize StepIndicator::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

void StepIndicator::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, QRectF(rect()), labels_, shown_);
}

}  // namespace tovrin::installer
