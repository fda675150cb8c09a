/*
 * Draws a running update from the latest progress and animates the fill separately from the
 * numbers. A new fraction starts a tween whose length is worked out beforehand by stepping the
 * spring until it rests; each tick stores the spring's state and repaints. The percentage and byte
 * texts come straight from the latest progress, so they jump while the fill is still moving.
 */
#include "ProgressBar.h"

#include "ProgressNumbers.h"
#include "Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace tovrin {
namespace {

constexpr int kSpacing = 8;
constexpr double kSettled = 1e-4;
constexpr double kLongestSpring_s = 10;

// How long `spring` takes from `from` until it rests at `target` (in whole frames of the tween).
double settleTime(const ui::Spring& spring, ui::SpringState from, double target) {
  // The search starts one frame in, so the duration is above zero even when the spring already
  // rests at its target.
  const double frame = ui::ClockTween::kFrame_s;
  for (double t = frame; t < kLongestSpring_s; t += frame)
    if (ui::Spring::settled(spring.at(from, target, t), target, kSettled)) return t;
  // A spring still moving after 10 s is cut off here; the tween's last step then puts the fill on
  // the target.
  return kLongestSpring_s;
}

QFont labelFont() { return Theme::font(12, QFont::Normal); }
QFont percentFont() { return Theme::font(12, QFont::Medium); }
QFont bytesFont() { return Theme::font(10, QFont::Normal); }

int rowHeight() {
  return std::max(QFontMetrics(labelFont()).height(), QFontMetrics(percentFont()).height());
}

}  // namespace

ProgressBar::ProgressBar(const UpdateProgress& progress, ui::Clock& clock, QWidget* parent)
    : QWidget(parent), progress_(progress), clock_(clock) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // The fill starts at rest on the first fraction, so a bar created at 0.42 shows 42 % at once
  // without running up from 0.
  target_ = clampedFraction(progress.fraction);
  shown_ = {target_, 0};
}

void ProgressBar::setProgress(const UpdateProgress& progress) {
  // Compared before `progress_` is overwritten. Only the byte line's presence affects the height,
  // so a change from one count to another needs no new layout.
  const bool sizeChanged = byteLine(progress.received, progress.total).has_value() !=
                           byteLine(progress_.received, progress_.total).has_value();
  progress_ = progress;
  const double target = clampedFraction(progress.fraction);
  // An unchanged target leaves a running tween alone; restarting it on every poll would keep
  // recomputing the motion for nothing.
  if (target != target_) {
    target_ = target;
    // The whole state is copied, not just the value, so a new target in mid-motion carries on from
    // the fill as drawn: at 0.35 on the way to 0.5, a target of 0.7 starts from 0.35.
    const ui::SpringState from = shown_;
    const double duration = settleTime(spring_, from, target);
    // A linear tween: the spring's own motion is a function of the time elapsed.
    fill_.start(clock_, duration, ui::CubicBezier{0, 0, 1, 1}, [this, from, target, duration](double t) {
      // The tween's 0..1 becomes seconds for the spring; the last step sets the exact target,
      // dropping the remainder the settling tolerance allows.
      shown_ = t >= 1.0 ? ui::SpringState{target, 0} : spring_.at(from, target, t * duration);
      update();
    });
  }
  if (sizeChanged) updateGeometry();
  update();
}

QString ProgressBar::percentText() const { return QString::number(percentage(progress_.fraction)) + '%'; }

std::optional<QString> ProgressBar::byteText() const { return byteLine(progress_.received, progress_.total); }

QRectF ProgressBar::barRect() const { return QRectF(0, rowHeight() + kSpacing, width(), barHeight); }

// The width plays no part, because long texts are elided and never wrap.
int ProgressBar::heightForWidth(int) const {
  int h = rowHeight() + kSpacing + barHeight;
  if (byteText()) h += kSpacing + QFontMetrics(bytesFont()).height();
  return h;
}

QSize ProgressBar::sizeHint() const { return QSize(382, heightForWidth(382)); }

void ProgressBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const int row = rowHeight();

  // The percentage, right-aligned in a box as wide as "100%", so digits do not shift the label.
  p.setFont(percentFont());
  const QFontMetrics pm(percentFont());
  const int percentWidth = pm.horizontalAdvance(QStringLiteral("100%"));
  const QRect percentBox(width() - percentWidth, 0, percentWidth, row);
  p.setPen(Theme::lavender);
  p.drawText(percentBox, Qt::AlignRight | Qt::AlignVCenter, percentText());

  p.setFont(labelFont());
  p.setPen(Theme::secondaryText);
  // Leaves 12 px before the percentage; a widget too narrow for both gives the label width 0, not
  // a negative one.
  const QRect labelBox(0, 0, std::max(0, width() - percentWidth - 12), row);
  const QString label = QFontMetrics(labelFont()).elidedText(progress_.label, Qt::ElideRight, labelBox.width());
  p.drawText(labelBox, Qt::AlignLeft | Qt::AlignVCenter, label);

  // Track, then the fill with its glow.
  const QRectF bar = barRect();
  const qreal r = barHeight / 2.0;
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 26));
  p.drawRoundedRect(bar, r, r);
  // The spring can swing past its target, so the state is limited here, for drawing alone: 1.02
  // paints a full bar.
  const double fillWidth = bar.width() * std::clamp(shown_.value, 0.0, 1.0);
  if (fillWidth > 0.5) {
    const QRectF fill(bar.left(), bar.top(), fillWidth, bar.height());
    // A fill narrower than the bar is high gets a smaller radius: 4 px wide gives 2, not 3.
    const qreal fr = std::min(r, fillWidth / 2);
    // The widest, faintest layer goes first (0.125, then 0.167 and 0.25), so the overlaps grow
    // stronger toward the fill.
    for (int i = 3; i >= 1; --i) {  // a soft lavender glow, 3 px around the fill
      p.setBrush(Theme::withOpacity(Theme::lavender, 0.5 / (i + 1)));
      p.drawRoundedRect(fill.adjusted(-i, -i, i, i), fr + i, fr + i);
    }
    p.setBrush(Theme::lavender);
    p.drawRoundedRect(fill, fr, fr);
  }

  if (auto bytes = byteText()) {
    p.setFont(bytesFont());
    p.setPen(Theme::withOpacity(Theme::secondaryText, 0.8));
    const QRect line(0, int(bar.bottom()) + kSpacing, width(), QFontMetrics(bytesFont()).height());
    p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(bytesFont()).elidedText(*bytes, Qt::ElideRight, width()));
  }
}

}  // namespace tovrin
