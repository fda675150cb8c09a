/*
 * Draws a short title in a filled, outlined capsule whose size follows from the title and the
 * font. The widget only passes its own state to a static paint function, which can also draw a
 * badge elsewhere.
 */
#include "Badge.h"

#include "Theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tovrin {

namespace {
constexpr qreal kPadX = 8;
constexpr qreal kPadY = 4;
}  // namespace

Badge::Badge(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {
  setFont(Theme::font(10, QFont::Medium));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Badge::sizeHint() const {
  const QFontMetricsF fm(font());
  // A title 30 wide gives 30 + 16 = 46. The 1e-6 keeps a tiny rounding error from adding a pixel.
  return QSize(static_cast<int>(std::ceil(fm.horizontalAdvance(title_) + 2 * kPadX - 1e-6)),
               static_cast<int>(std::ceil(fm.height() + 2 * kPadY - 1e-6)));
}

QSize Badge::minimumSizeHint() const { return sizeHint(); }

void Badge::paint(QPainter& p, const QRectF& r, const QString& title, const QFont& font) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const qreal radius = std::min(r.width(), r.height()) / 2;
  QPainterPath fill;
  fill.addRoundedRect(r, radius, radius);
  p.fillPath(fill, Theme::withOpacity(Theme::accent, 0.22));
  // The 1 px outline lies on the capsule edge; inset by half a pixel so all of it shows.
  const QRectF lineRect = r.adjusted(0.5, 0.5, -0.5, -0.5);
  // Taken from the inset rectangle so that the line runs parallel to the fill: a 46 × 20 badge has
  // a fill radius of 10 and a line radius of 9.5.
  const qreal lineRadius = std::min(lineRect.width(), lineRect.height()) / 2;
  p.setPen(QPen(Theme::withOpacity(Theme::lavender, 0.3), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(lineRect, lineRadius, lineRadius);
  p.setPen(Theme::lavender);
  p.setFont(font);
  p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, title);
  p.restore();
}

void Badge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, QRectF(rect()), title_, font());
}

}  // namespace tovrin
