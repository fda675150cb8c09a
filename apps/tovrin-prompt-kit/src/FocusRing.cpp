/*
 * Shows a ring around a control while it holds focus that came from the keyboard. The ring is a
 * separate widget placed in an ancestor of the control, since a child would be cut off at the
 * control's edge. An event filter on the control records how focus arrived and then calls the
 * refresh step, which decides from scratch whether to show the ring, in which ancestor and where.
 * While it shows, the ancestors in between and their opacity effects are watched too, so that the
 * ring keeps up with them.
 */
#include "FocusRing.h"

#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QGraphicsOpacityEffect>
#include <QPainter>

#include <algorithm>

#include "Theme.h"

namespace tovrin {
namespace {
const char* const kRingProperty = "tovrinFocusRing";
}  // namespace

FocusRing::FocusRing(QWidget* control, OutlineOf outline)
    : QWidget(control), control_(control), outline_(std::move(outline)) {
  setObjectName(QStringLiteral("FocusRing"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  // An explicit hide keeps the ring from appearing along with the control, whose child it is at
  // first.
  hide();
  control->setProperty(kRingProperty, QVariant::fromValue(static_cast<QObject*>(this)));
  control->installEventFilter(this);
  // The ring may live in an ancestor of the control: it goes when the control goes.
  connect(control, &QObject::destroyed, this, [this] { delete this; });
}

// The ring can go before its control, when the ancestor holding it is destroyed. The property has
// to be cleared then, or a lookup on the control would return a dangling pointer.
FocusRing::~FocusRing() {
  if (control_) {
    control_->removeEventFilter(this);
    control_->setProperty(kRingProperty, QVariant());
  }
  for (const auto& a : watched_)
    if (a) a->removeEventFilter(this);
}

FocusRing* FocusRing::attach(QWidget* control, OutlineOf outline) {
  if (!control) return nullptr;
  if (!outline) outline = rounded(0);
  // One ring per control: attaching again swaps the outline and keeps the ring along with its
  // focus state.
  if (FocusRing* ring = of(control)) {
    ring->outline_ = std::move(outline);
    ring->refresh();
    return ring;
  }
  auto* ring = new FocusRing(control, std::move(outline));
  ring->refresh();
  return ring;
}

FocusRing* FocusRing::of(const QWidget* control) {
  if (!control) return nullptr;
  return qobject_cast<FocusRing*>(control->property(kRingProperty).value<QObject*>());
}

FocusRing::OutlineOf FocusRing::capsule() {
  return [](const QRectF& r) { return Outline{r, std::min(r.width(), r.height()) / 2}; };
}

// With radius 6 and outsets 3 and 1, a 100 × 40 control gets the outline (-3, -1) sized 106 × 42.
// It is worked out again at each use, so it follows the control's size.
FocusRing::OutlineOf FocusRing::rounded(qreal radius, qreal outsetX, qreal outsetY) {
  return [=](const QRectF& r) { return Outline{r.adjusted(-outsetX, -outsetY, outsetX, outsetY), radius}; };
}

bool FocusRing::showing() const { return isVisible(); }

void FocusRing::paint(QPainter& painter, const Outline& outline, qreal opacity) {
  if (opacity <= 0) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(painter.opacity() * opacity);
  // The pen straddles its path, so half the line width is added to leave the full gap clear inside
  // the line. The radius grows by the same distance to keep the corners concentric.
  const qreal d = kGap + kLineWidth / 2;
  const QRectF ring = outline.rect.adjusted(-d, -d, d, d);
  const qreal radius = std::min({outline.radius + d, ring.width() / 2, ring.height() / 2});
  painter.setPen(QPen(Theme::accent, kLineWidth));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(ring, radius, radius);
  painter.restore();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
  if (watched == control_) {
    switch (event->type()) {
      case QEvent::FocusIn:
        switch (static_cast<QFocusEvent*>(event)->reason()) {
          case Qt::TabFocusReason:
          case Qt::BacktabFocusReason:
          case Qt::ShortcutFocusReason:
            fromKeyboard_ = true;
            break;
          case Qt::ActiveWindowFocusReason:  // the window came back: as it was
          case Qt::PopupFocusReason:
          case Qt::MenuBarFocusReason:
            break;
          default:  // a click, or the program
            fromKeyboard_ = false;
            break;
        }
        refresh();
        break;
      case QEvent::FocusOut: {
        // Losing focus to another window, a popup or the menu bar keeps the flag, so the ring
        // returns with the focus; the ring still hides meanwhile because the control has no focus.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason &&
            reason != Qt::MenuBarFocusReason)
          fromKeyboard_ = false;
        refresh();
        break;
      }
      // A click on a control that already has focus brings no focus-in event, so the press itself
      // has to clear the flag.
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
        fromKeyboard_ = false;
        refresh();
        break;
      case QEvent::KeyPress: {
        // Tab on the window's only control leaves the focus where it is: it shows it all the same.
        // (When the focus moves on, the focus-out that follows takes the ring away again.)
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
          fromKeyboard_ = true;
          refresh();
        }
        break;
      }
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::ParentChange:
      case QEvent::EnabledChange:
        refresh();
        break;
      default:
        break;
    }
  } else if (isVisible()) {
    // An ancestor between the control and the ring's parent moved, resized, came or went.
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::ParentChange:
        refresh();
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void FocusRing::refresh() {
  QWidget* control = control_;
  const bool wanted = control && fromKeyboard_ && control->hasFocus() && control->isVisible();
  if (!wanted) {
    // Asks for the ring's own hidden flag, not its visibility, so it is also hidden when an
    // ancestor is already out of sight.
    if (!isHidden()) hide();
    watchAncestors(false);
    return;
  }
  // The nearest ancestor with room for the whole ring; else the window, which cuts it off.
  const Outline outline = outline_(QRectF(control->rect()));
  const QRectF reach = outline.rect.adjusted(-kReach, -kReach, kReach, kReach);
  QWidget* host = nullptr;
  // Ends at the first ancestor that contains the whole reach, or at the window. If the reach went
  // 6 px beyond a control at x = 4, it would start at -2 in the parent, so the next ancestor would
  // be tried.
  for (QWidget* a = control->parentWidget(); a; a = a->parentWidget()) {
    host = a;
    if (a->isWindow() || QRectF(a->rect()).contains(reach.translated(control->mapTo(a, QPoint(0, 0))))) break;
  }
  // Happens only when the control has no parent, so there is nothing around it to draw in.
  if (!host) {
    if (!isHidden()) hide();
    return;
  }
  // Changing the parent hides a widget, which is why the show below comes after it.
  if (parentWidget() != host) setParent(host);
  setGeometry(reach.translated(control->mapTo(host, QPoint(0, 0))).toAlignedRect());
  raise();
  if (isHidden()) show();
  // Has to follow the change of parent, because the walk stops at the ring's current parent.
  watchAncestors(true);
  update();
}

void FocusRing::watchAncestors(bool on) {
  std::vector<QPointer<QWidget>> now;
  if (on && control_) {
    // The ring's parent is left out: the ring moves and hides with it anyway.
    for (QWidget* a = control_->parentWidget(); a && a != parentWidget(); a = a->parentWidget()) now.emplace_back(a);
  }
  // On a change, the filter comes off every old ancestor before it goes onto the new ones, so an
  // ancestor in both lists keeps it.
  if (now != watched_) {
    for (const auto& a : watched_)
      if (a) a->removeEventFilter(this);
    for (const auto& a : now) a->installEventFilter(this);
    watched_ = std::move(now);
  }
  watchFades(on);
}

void FocusRing::watchFades(bool on) {
  // The faded containers on the way: the ring is drawn at their opacity and redrawn with it.
  std::vector<QPointer<QGraphicsOpacityEffect>> effects;
  if (on && control_) {
    // The control's own effect counts because the ring is drawn outside the control. An effect on
    // the ring's parent is not collected: it already covers the ring, which would otherwise fade
    // twice.
    if (auto* e = qobject_cast<QGraphicsOpacityEffect*>(control_->graphicsEffect())) effects.emplace_back(e);
    for (const auto& a : watched_)
      if (auto* e = a ? qobject_cast<QGraphicsOpacityEffect*>(a->graphicsEffect()) : nullptr) effects.emplace_back(e);
  }
  // Connecting only when the list differs matters because each paint comes through here; otherwise
  // the connections would pile up.
  if (effects != effects_) {
    for (const auto& e : effects_)
      if (e) disconnect(e, nullptr, this, nullptr);
    for (const auto& e : effects) {
      connect(e, &QGraphicsOpacityEffect::opacityChanged, this, [this] { update(); });
      connect(e, &QGraphicsEffect::enabledChanged, this, [this] { update(); });
    }
    effects_ = std::move(effects);
  }
}

qreal FocusRing::fadeOpacity() const {
  qreal opacity = 1;
  // Nested fades multiply: 0.5 inside 0.8 gives 0.4. A disabled effect leaves the value alone.
  for (const auto& e : effects_)
    if (e && e->isEnabled()) opacity *= e->opacity();
  return opacity;
}

void FocusRing::paintEvent(QPaintEvent*) {
  QWidget* control = control_;
  if (!control || !parentWidget()) return;
  // A container may have started to fade since the ring came (its effect is made at its first
  // fade, and its repaint repaints the ring).
  watchFades(true);
  Outline outline = outline_(QRectF(control->rect()));
  // Moves the outline from the control's coordinates to the ring's: a control at (30, 20) in the
  // shared parent and a ring at (24, 14) give a shift of (6, 6).
  outline.rect.translate(QPointF(control->mapTo(parentWidget(), QPoint(0, 0)) - pos()));
  QPainter p(this);
  paint(p, outline, fadeOpacity());
}

}  // namespace tovrin
