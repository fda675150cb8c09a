/*
 * Paints a logo and an elided title in a strip that ignores the mouse, and listens to its parent
 * through an event filter instead. The parent's resizes lay the strip out again; a left press in
 * the parent's top 32 px starts a system move when the window is frameless. titleRect(),
 * sizeHint() and paintEvent() each add up the same insets, so they must change together.
 */
#include "CompanionTitleBar.h"

#include "Theme.h"

#include <QEvent>
#include <QMouseEvent>
#include <QWindow>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace tovrin::companion {

CompanionTitleBar::CompanionTitleBar(const QString& title, QWidget* parent)
    : QWidget(parent), title_(title) {
  setFont(Theme::font(13, QFont::DemiBold));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(kHeight);
  if (parent) {
    parent->installEventFilter(this);
    fitToParent();
  }
}

void CompanionTitleBar::setTitle(const QString& title) {
  if (title == title_) return;
  title_ = title;
  // The size hint depends on the title's width, so an enclosing layout has to ask for it again.
  updateGeometry();
  update();
}

QRectF CompanionTitleBar::titleRect() const {
  const QFontMetricsF fm(font());
  qreal x = kLeadingInset;
  if (Theme::logo()) x += kLogoSide + kSpacing;
  // With a logo x is 80 + 17 + 7 = 104, so a 300 px wide strip leaves 300 - 12 - 104 = 184 px. A
  // strip too narrow for the insets gives 0, not a negative width.
  const qreal available = std::max<qreal>(0, width() - kTrailingInset - x);
  const qreal w = std::min(fm.horizontalAdvance(title_), available);
  return QRectF(x, (kHeight - fm.height()) / 2, w, fm.height());
}

QSize CompanionTitleBar::sizeHint() const {
  const QFontMetricsF fm(font());
  qreal w = kLeadingInset + fm.horizontalAdvance(title_) + kTrailingInset;
  if (Theme::logo()) w += kLogoSide + kSpacing;
  // Rounds up so the whole title fits; the tiny subtraction keeps floating-point noise just above
  // a whole number from adding a pixel.
  return QSize(static_cast<int>(std::ceil(w - 1e-6)), kHeight);
}

void CompanionTitleBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  if (const auto& logo = Theme::logo()) {
    QSizeF size = logo->size();
    // Keeps the logo's proportions inside the 17 px square: a 200 × 100 image becomes 17 × 8.5 and
    // is drawn 4.25 px below the square's top.
    size.scale(kLogoSide, kLogoSide, Qt::KeepAspectRatio);
    const QRectF box(kLeadingInset, (kHeight - kLogoSide) / 2.0, kLogoSide, kLogoSide);
    p.drawImage(QRectF(box.x() + (kLogoSide - size.width()) / 2, box.y() + (kLogoSide - size.height()) / 2,
                       size.width(), size.height()),
                *logo);
  }
  const QRectF r = titleRect();
  const QFontMetricsF fm(font());
  p.setFont(font());
  p.setPen(Theme::text);
  const QString shown = fm.elidedText(title_, Qt::ElideRight, std::max<qreal>(0, width() - kTrailingInset - r.x()));
  p.drawText(QRectF(r.x(), 0, width() - kTrailingInset - r.x(), kHeight),
             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

bool CompanionTitleBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget()) {
    if (event->type() == QEvent::Resize) fitToParent();
    // A frameless window has no title bar of the window manager's: the strip stands in for it
    // and moves the window. The press still reaches the parent.
    if (event->type() == QEvent::MouseButtonPress) {
      auto* press = static_cast<QMouseEvent*>(event);
      QWidget* top = window();
      // The position is in the parent's coordinates, which match the strip's because it sits at
      // (0, 0). windowHandle() is null until the window has a native one.
      if (press->button() == Qt::LeftButton && press->position().y() < kHeight &&
          (top->windowFlags() & Qt::FramelessWindowHint) && top->windowHandle())
        top->windowHandle()->startSystemMove();
    }
  }
  return QWidget::eventFilter(watched, event);
}

void CompanionTitleBar::fitToParent() {
  if (!parentWidget()) return;
  setGeometry(0, 0, parentWidget()->width(), kHeight);
  // Siblings created after the strip stack above it; each fit brings it back to the front.
  raise();
}

}  // namespace tovrin::companion
