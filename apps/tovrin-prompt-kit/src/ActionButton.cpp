/*
 * Paints a capsule push button and runs a callback on each click; a primary button also keeps a
 * glow widget behind it. That glow is a sibling, not a child, so it does not follow the button by
 * itself: move, resize, show, hide and parent events all end in one function that lines it up
 * again. Enter and leave events set the hover flag that painting reads. The drawing sits in static
 * functions that take their state as arguments, so the same look can be painted without a widget.
 */
#include "ActionButton.h"

#include "FocusRing.h"
#include "Theme.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "ui/BlurredShapeCache.h"

namespace tovrin {

namespace {
constexpr qreal kPadX = 28;
constexpr qreal kPadY = 11;
constexpr qreal kDisabledOpacity = 0.6;
constexpr qreal kGlowRadius = 10;
constexpr qreal kGlowOpacity = 0.35;

// Draws the button's glow just behind it; never takes the mouse.
class ButtonGlow : public QWidget {
 public:
  ButtonGlow(ActionButton* button, QWidget* parent) : QWidget(parent), button_(button) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  // The widget is the button's rectangle grown by the margin, so taking the margin off again gives
  // the button: 132 × 72 yields 100 × 40 at (16, 16).
  void paintEvent(QPaintEvent*) override {
    if (!button_) return;
    QPainter p(this);
    const int m = ActionButton::kGlowMargin;
    ActionButton::paintGlow(p, QRectF(m, m, width() - 2 * m, height() - 2 * m), button_->isEnabled());
  }

 private:
  QPointer<ActionButton> button_;
};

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
  setFocusPolicy(Qt::StrongFocus);
  FocusRing::attach(this, FocusRing::capsule());
  placeGlow();
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (action_) action_();
  });
}

// The glow belongs to the button's parent, so it would outlive the button. If the parent has
// already deleted it, the QPointer is null and this does nothing.
ActionButton::~ActionButton() { delete glow_; }

// Works from the button's current state alone, so it can be called after any change; the first
// call that finds a parent creates the glow.
void ActionButton::placeGlow() {
  if (style_ != Style::primary) return;
  QWidget* parent = parentWidget();
  if (!parent) {
    // Deleting clears the QPointer, so a later parent gets a new glow.
    delete glow_;
    return;
  }
  if (!glow_) glow_ = new ButtonGlow(this, parent);
  else if (glow_->parentWidget() != parent) glow_->setParent(parent);
  const int m = kGlowMargin;
  // In the parent's coordinates, which both share: a button at (50, 20) sized 100 × 40 puts the
  // glow at (34, 4) sized 132 × 72.
  glow_->setGeometry(geometry().adjusted(-m, -m, m, m));
  // Stacking works only between siblings, so the parent has to be settled before this.
  glow_->stackUnder(this);
  // Shown with the button. While the parent is hidden, the button's own flag decides (both
  // come back with the parent).
  glow_->setVisible(parent->isVisible() ? isVisible() : isVisibleTo(parent));
}

void ActionButton::paintGlow(QPainter& painter, const QRectF& buttonRect, bool enabled) {
  static ui::BlurredShapeCache cache(4);
  const double dpr = std::max(1.0, painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
  const qreal m = kGlowMargin;
  const QRectF area = buttonRect.adjusted(-m, -m, m, m);
  // The image is made in device pixels to stay sharp: an area of 132 × 72 at a ratio of 1.5 needs
  // 198 × 108.
  const QSize size(int(std::ceil(area.width() * dpr)), int(std::ceil(area.height() * dpr)));
  const QColor colour = Theme::withOpacity(Theme::lavender, kGlowOpacity);
  const QImage glow = cache.get({size, colour.rgba(), kGlowRadius * dpr, 0xb7770}, [&](QPainter& p) {
    p.scale(dpr, dpr);
    p.fillPath(capsule(QRectF(m, m, buttonRect.width(), buttonRect.height())), colour);
  });
  painter.save();
  // The dimming is applied while drawing and is not part of the cache key, so enabled and disabled
  // buttons use the same image.
  if (!enabled) painter.setOpacity(painter.opacity() * kDisabledOpacity);
  painter.drawImage(area, glow);
  painter.restore();
}

QSize ActionButton::sizeHint() const {
  const QFontMetricsF fm(font());
  const qreal w = std::max(minWidth_, fm.horizontalAdvance(text()) + 2 * kPadX);
  const qreal h = fm.height() + 2 * kPadY;
  // With a minimum of 120, a title 70 wide gives 70 + 56 = 126, and one 50 wide gives 120.
  // Subtracting 1e-6 keeps a rounding error such as 126.0000001 from becoming 127.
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

// Tests the centre of the pixel, not its corner. On a 100 × 40 button, pixel (0, 0) lies about
// 27.6 from the centre of the left cap, whose radius is 20, so it misses.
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
  // Cleared here so that the button does not come back in its hover colours.
  hovering_ = false;
  placeGlow();
  QAbstractButton::hideEvent(event);
}

void ActionButton::showEvent(QShowEvent* event) {
  placeGlow();
  QAbstractButton::showEvent(event);
}

void ActionButton::moveEvent(QMoveEvent* event) {
  placeGlow();
  QAbstractButton::moveEvent(event);
}

void ActionButton::resizeEvent(QResizeEvent* event) {
  placeGlow();
  QAbstractButton::resizeEvent(event);
}

void ActionButton::changeEvent(QEvent* event) {
  // The size hint is measured from the font, so the layout has to ask for it again.
  if (event->type() == QEvent::FontChange) updateGeometry();
  // The glow reads the enabled state only when it paints, and repainting the button does not
  // repaint its sibling.
  if (event->type() == QEvent::EnabledChange && glow_) glow_->update();
  QAbstractButton::changeEvent(event);
}

bool ActionButton::event(QEvent* event) {
  const bool handled = QAbstractButton::event(event);
  // Shown or hidden by the caller (not through an ancestor), or moved to another parent.
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::ShowToParent ||
      event->type() == QEvent::HideToParent)
    placeGlow();
  return handled;
}

}  // namespace tovrin
