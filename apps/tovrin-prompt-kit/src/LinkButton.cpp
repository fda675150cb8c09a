/*
 * Hover state lives in one flag that the enter, leave and hide events set through a single setter.
 * The setter moves the underline and the flag together, and painting picks the colour from the
 * flag. A click runs the callback stored at construction, if there is one.
 */
#include "LinkButton.h"

#include "FocusRing.h"
#include "Theme.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace tovrin {

LinkButton::LinkButton(const QString& title, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), action_(std::move(action)) {
  setText(title);
  setFont(Theme::font(12, QFont::Medium));
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFocusPolicy(Qt::StrongFocus);
  FocusRing::attach(this, FocusRing::rounded(kRingRadius, kRingOutsetX, kRingOutsetY));
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (action_) action_();
  });
}

QSize LinkButton::sizeHint() const {
  const QFontMetricsF fm(font());
  // Rounds up so the text is not cut; taking off 1e-6 first keeps a width of 80.0000001, which is
  // only floating-point noise, at 80 instead of 81.
  return QSize(static_cast<int>(std::ceil(fm.horizontalAdvance(text()) - 1e-6)),
               static_cast<int>(std::ceil(fm.height() - 1e-6)));
}

QSize LinkButton::minimumSizeHint() const { return sizeHint(); }

void LinkButton::setHovering(bool on) {
  if (hovering_ == on) return;
  hovering_ = on;
  QFont f = font();
  f.setUnderline(on);
  setFont(f);
  update();
}

void LinkButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(font());
  p.setPen(hovering_ ? Theme::lavenderHover : Theme::lavender);
  p.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

void LinkButton::enterEvent(QEnterEvent* event) {
  setHovering(true);
  QAbstractButton::enterEvent(event);
}

void LinkButton::leaveEvent(QEvent* event) {
  setHovering(false);
  QAbstractButton::leaveEvent(event);
}

void LinkButton::hideEvent(QHideEvent* event) {
  // Hiding ends the hover as well, so the link does not come back underlined when it is shown
  // again.
  setHovering(false);
  QAbstractButton::hideEvent(event);
}

}  // namespace tovrin
