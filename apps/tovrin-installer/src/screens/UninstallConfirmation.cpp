/*
 * Asks for confirmation in a child widget that covers its parent, and turns clicks and keys into
 * one of two callbacks. An event filter on the parent keeps the cover at the parent's size, and
 * placeCard() recentres the card after each resize, show or layout request. The backdrop, shadow
 * and card surface are painted by the cover itself, beneath the card's child widgets, so painting
 * depends on the card's current geometry. The widget does not hide itself: that is left to the
 * callbacks.
 */
#include "screens/UninstallConfirmation.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>

#include "ActionButton.h"
#include "Theme.h"
#include "widgets/DefaultKey.h"
#include "widgets/TextBlock.h"
#include "ui/BlurredShapeCache.h"
#include "ui/Localization.h"

namespace tovrin::installer {

namespace {
// One cache shared by all instances and made on first use, so repaints with an unchanged card size
// and pixel ratio can reuse the blurred image.
ui::BlurredShapeCache& shadowCache() {
  static ui::BlurredShapeCache cache(2);
  return cache;
}
}  // namespace

UninstallConfirmation::UninstallConfirmation(std::function<void()> onCancel, std::function<void()> onUninstall,
                                             QWidget* parent)
    : QWidget(parent), onCancel_(std::move(onCancel)), onUninstall_(std::move(onUninstall)) {
  markWindowCover(this);  // the screens' Return does nothing under it
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_NoSystemBackground);

  card_ = new QWidget(this);
  auto* column = new QVBoxLayout(card_);
  column->setContentsMargins(26, 24, 26, 26);
  column->setSpacing(18);
  auto* texts = new QVBoxLayout;
  texts->setContentsMargins(0, 0, 0, 0);
  texts->setSpacing(8);
  texts->addWidget(new TextBlock(ui::localized(QStringLiteral("Uninstall Tovrin?")), 19, QFont::Medium, Theme::text,
                                 Qt::AlignHCenter, card_));
  texts->addWidget(new TextBlock(
      ui::localized(QStringLiteral("This removes the Tovrin runtime, plugin, and skills you installed.")), 12,
      QFont::Normal, Theme::secondaryText, Qt::AlignHCenter, card_));
  column->addLayout(texts);
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 4, 0, 0);
  buttons->setSpacing(10);
  buttons->addStretch(1);
  cancel_ = new ActionButton(ui::localized(QStringLiteral("Cancel")), ActionButton::Style::secondary, 128,
                             [this] {
                               if (onCancel_) onCancel_();
                             },
                             card_);
  uninstall_ = new ActionButton(ui::localized(QStringLiteral("Uninstall")), ActionButton::Style::primary, 128,
                                [this] {
                                  if (onUninstall_) onUninstall_();
                                },
                                card_);
  buttons->addWidget(cancel_);
  buttons->addWidget(uninstall_);
  buttons->addStretch(1);
  column->addLayout(buttons);
  card_->setFixedWidth(kCardWidth);

  // The window context lets Escape work wherever the focus is in the window, and the handler acts
  // only while the question is visible. Without auto-repeat, holding the key cancels once.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WindowShortcut);
  escape->setAutoRepeat(false);
  connect(escape, &QShortcut::activated, this, [this] {
    if (isVisible() && onCancel_) onCancel_();
  });

  if (parent) {
    // Qt does not resize a child along with its parent unless a layout does it, so the parent's
    // resizes are watched. setGeometry() covers the time before the first one.
    parent->installEventFilter(this);
    setGeometry(parent->rect());
  }
}

void UninstallConfirmation::placeCard() {
  // Wrapping text makes the height depend on the width; the size hint serves when the card reports
  // no such height. In a 1000 x 700 window, a card 200 px tall lands at (310, 250).
  const int h = card_->heightForWidth(kCardWidth) > 0 ? card_->heightForWidth(kCardWidth) : card_->sizeHint().height();
  card_->setGeometry((width() - kCardWidth) / 2, (height() - h) / 2, kCardWidth, h);
}

void UninstallConfirmation::resizeEvent(QResizeEvent*) { placeCard(); }

void UninstallConfirmation::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A sibling created or raised since the last time could lie above and take the clicks.
  raise();
  placeCard();
  // Keys go here, not to a button of the screen beneath.
  setFocus(Qt::OtherFocusReason);
}

bool UninstallConfirmation::eventFilter(QObject* watched, QEvent* event) {
  // The event is only observed: the base class's result lets the parent go on to handle its own
  // resize.
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

bool UninstallConfirmation::event(QEvent* event) {
  // Return is taken here while the confirmation has the focus, so no shortcut sees it.
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      // Accepting the override makes Qt deliver the key as an ordinary press instead of matching
      // shortcuts. That press arrives as the KeyPress below and is swallowed there; otherwise it
      // would travel on to the parent widget.
      event->accept();
      return true;
    }
  }
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) return true;
  }
  // The cover has no layout, so Qt sends it this request when the card's size needs change.
  if (event->type() == QEvent::LayoutRequest) placeCard();
  return QWidget::event(event);
}

// Wraps around the two buttons: forward from Uninstall gives (1 + 1) % 2 = 0, Cancel; backward
// from Cancel gives (0 + 2 - 1) % 2 = 1, Uninstall. Adding the size first keeps the unsigned index
// from going below zero. With the focus on neither, forward starts at Cancel and backward at
// Uninstall. Returning true keeps Qt from looking for another widget.
bool UninstallConfirmation::focusNextPrevChild(bool next) {
  const std::array<QWidget*, 2> chain{cancel_, uninstall_};
  const auto at = std::find(chain.begin(), chain.end(), focusWidget());
  std::size_t to = next ? 0 : chain.size() - 1;
  if (at != chain.end()) {
    const std::size_t i = std::size_t(at - chain.begin());
    to = next ? (i + 1) % chain.size() : (i + chain.size() - 1) % chain.size();
  }
  chain[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

void UninstallConfirmation::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), QColor::fromRgbF(0, 0, 0, float(kBackdropOpacity)));

  const QRectF card = QRectF(card_->geometry());
  QPainterPath shape;
  shape.addRoundedRect(card, kCardRadius, kCardRadius);

  // The shadow: the card's shape in black at 50 %, blurred, 10 px down.
  const double dpr = std::max(1.0, devicePixelRatioF());
  // Room on each side for the blur to fade out, 60 px. A 380 x 200 card at a pixel ratio of 2
  // needs an image of (380 + 120) * 2 = 1000 by (200 + 120) * 2 = 640 pixels.
  const double margin = 2 * kShadowRadius;
  const QSize size(int(std::ceil((card.width() + 2 * margin) * dpr)), int(std::ceil((card.height() + 2 * margin) * dpr)));
  const QColor shadowColour = QColor::fromRgbF(0, 0, 0, float(kShadowOpacity));
  // The key includes the card's height and width as well as the image size, colour and blur
  // radius, so a card of another size does not get an old shadow.
  const QImage shadow = shadowCache().get(
      {size, shadowColour.rgba(), kShadowRadius * dpr, 0x5badu + uint64_t(card.height()) * 4096 + uint64_t(card.width())},
      [&](QPainter& g) {
        g.setRenderHint(QPainter::Antialiasing);
        g.scale(dpr, dpr);
        QPainterPath s;
        s.addRoundedRect(QRectF(margin, margin, card.width(), card.height()), kCardRadius, kCardRadius);
        g.fillPath(s, shadowColour);
      });
  // Dividing by the pixel ratio turns image pixels back into widget units. For a card at y = 250
  // the image starts at 250 - 60 + 10 = 200.
  p.drawImage(QRectF(card.x() - margin, card.y() - margin + kShadowOffsetY, size.width() / dpr, size.height() / dpr),
              shadow);

  p.fillPath(shape, Theme::backgroundTop);
  // The line lies inside the card's edge.
  const qreal inset = kStrokeWidth / 2;
  QPainterPath line;
  line.addRoundedRect(card.adjusted(inset, inset, -inset, -inset), kCardRadius - inset, kCardRadius - inset);
  p.setPen(QPen(Theme::windowStroke, kStrokeWidth));
  p.setBrush(Qt::NoBrush);
  p.drawPath(line);
}

// Only remembers where the press began; the decision falls on release. Accepting the event keeps
// it from reaching the screen beneath.
void UninstallConfirmation::mousePressEvent(QMouseEvent* event) {
  pressedOutside_ = event->button() == Qt::LeftButton && !card_->geometry().contains(event->position().toPoint());
  event->accept();
}

void UninstallConfirmation::mouseReleaseEvent(QMouseEvent* event) {
  const bool outside = !card_->geometry().contains(event->position().toPoint());
  // Both ends of the click must lie outside the card: a drag that starts on the card, say from its
  // text, and ends on the backdrop does not cancel.
  const bool cancel = pressedOutside_ && outside && event->button() == Qt::LeftButton;
  pressedOutside_ = false;
  event->accept();
  if (cancel && onCancel_) onCancel_();
}

}  // namespace tovrin::installer
