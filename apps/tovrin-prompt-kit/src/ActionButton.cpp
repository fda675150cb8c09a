#include "ActionButton.h"

#include "Theme.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QPainter>

#include <cmath>

namespace tovrin {

namespace {
constexpr qreal kPadX = 28;
constexpr qreal kPadY = 11;
constexpr qreal kDisabledOpacity = 0.6;
constexpr qreal kShadowRadius = 10;
}  // namespace

ActionButton::ActionButton(const QString& title, Style style, qreal minWidth,
                           std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), style_(style), minWidth_(minWidth), action_(std::move(action)) {
  setText(title);
  setFont(Theme::font(16, QFont::Medium));
  setAttribute(Qt::WA_Hover);
  setMouseTracking(true);
  setCursor(Qt::ArrowCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  if (style_ == Style::primary) {
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(Theme::withOpacity(Theme::lavender, 0.35));
    shadow->setOffset(0, 0);
    shadow->setBlurRadius(kShadowRadius);
    setGraphicsEffect(shadow);
  }
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (action_) action_();
  });
}

QSize ActionButton::sizeHint() const {
  const QFontMetricsF fm(font());
  const qreal w = std::max(minWidth_, fm.horizontalAdvance(text()) + 2 * kPadX);
  const qreal h = fm.height() + 2 * kPadY;
  return QSize(static_cast<int>(std::ceil(w - 1e-6)), static_cast<int>(std::ceil(h - 1e-6)));
}

QSize ActionButton::minimumSizeHint() const { return sizeHint(); }

QPainterPath ActionButton::capsule(const QRectF& rect) {
  QPainterPath path;
  const qreal r = std::min(rect.width(), rect.height()) / 2;
  path.addRoundedRect(rect, r, r);
  return path;
}

void ActionButton::paint(QPainter& p, const QRectF& r, Style style, const QString& title,
                         const QFont& font, bool hovering, bool enabled) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  if (!enabled) p.setOpacity(p.opacity() * kDisabledOpacity);
  // A disabled button keeps its resting colours under the pointer.
  const bool hot = hovering && enabled;
  QColor background;
  if (style == Style::primary)
    background = hot ? Theme::lavenderHover : Theme::lavender;
  else
    background = QColor(255, 255, 255, hot ? qRound(0.12 * 255) : qRound(0.08 * 255));

  const QPainterPath shape = capsule(r);
  p.setClipPath(shape);
  p.fillPath(shape, background);
  if (style == Style::secondary) {
    // A 1 px line centred on the capsule edge; the clip keeps its inner half.
    p.setPen(QPen(Theme::windowStroke, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
  }
  p.setPen(style == Style::primary ? Theme::ink : QColor(255, 255, 255, qRound(0.9 * 255)));
  p.setFont(font);
  p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, title);
  p.restore();
}

void ActionButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, QRectF(rect()), style_, text(), font(), hovering_, isEnabled());
}

bool ActionButton::hitButton(const QPoint& pos) const {
  return capsule(QRectF(rect())).contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void ActionButton::enterEvent(QEnterEvent* event) {
  hovering_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void ActionButton::leaveEvent(QEvent* event) {
  hovering_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void ActionButton::hideEvent(QHideEvent* event) {
  hovering_ = false;
  QAbstractButton::hideEvent(event);
}

void ActionButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) updateGeometry();
  QAbstractButton::changeEvent(event);
}

}  // namespace tovrin
