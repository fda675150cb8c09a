/*
 * Measures and draws a capsule label. The constructor fixes the widget to its measured size, and
 * painting goes through a static function that other painters can call without a widget.
 */
#include "CompanionChip.h"

#include "Theme.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace tovrin::companion {

namespace {
constexpr qreal kPadX = 10;
constexpr qreal kPadY = 5;
}  // namespace

CompanionChip::CompanionChip(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
  // The font comes before the size, because sizeHint() measures with font().
  setFont(Theme::font(12, QFont::Medium));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFixedSize(sizeHint());
}

QSize CompanionChip::sizeHint() const {
  const QFontMetricsF fm(font());
  // The tiny subtraction absorbs floating-point noise: a sum of 61.0000000001 gives 61 pixels,
  // where a bare ceil would give 62.
  return QSize(static_cast<int>(std::ceil(fm.horizontalAdvance(text_) + 2 * kPadX - 1e-6)),
               static_cast<int>(std::ceil(fm.height() + 2 * kPadY - 1e-6)));
}

QSize CompanionChip::minimumSizeHint() const { return sizeHint(); }

void CompanionChip::paint(QPainter& p, const QRectF& r, const QString& text, const QFont& font) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const qreal radius = r.height() / 2;
  p.setPen(Qt::NoPen);
  // 0.08 × 255 is 20.4, so the alpha is 20.
  p.setBrush(QColor(255, 255, 255, qRound(0.08 * 255)));
  p.drawRoundedRect(r, radius, radius);
  // The 1 px outline, inset half a pixel so all of it lies inside the rectangle.
  const QRectF line = r.adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(Theme::windowStroke, 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(line, line.height() / 2, line.height() / 2);
  p.setPen(Theme::text);
  p.setFont(font);
  p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, text);
  p.restore();
}

void CompanionChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, QRectF(rect()), text_, font());
}

}  // namespace tovrin::companion
