/*
 * Builds a column of mark, heading, texts and buttons, and keeps it in step with the view model
 * through refresh(), which runs at the end of the constructor and on three of its signals. A
 * changed permission goes to setGranted(), which rebuilds the parts and, for a grant on a visible
 * screen, starts one spring. Each spring step passes through applySwap(), and finishSwap() puts
 * everything in its resting state, whether the spring ended by itself or was cut short. The old
 * mark, the ghost of Allow and the spacer in its place exist or have size only during that swap.
 */
#include "screens/AccessibilityScreen.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ActionButton.h"
#include "InstallerViewModel.h"
#include "Theme.h"
#include "widgets/DefaultKey.h"
#include "ui/Fade.h"
#include "ui/SpringTween.h"
#include "widgets/TextBlock.h"
#include "widgets/WidthLimit.h"
#include "ui/Localization.h"
#include "widgets/StatusMark.h"

namespace tovrin::installer {

namespace {
// Used both for the real gap after Allow and for the room that replaces it, so the row does not
// jump when the swap begins.
constexpr int kButtonSpacing = 10;
constexpr int kTextSpacing = 6;
constexpr double kMarkStartScale = 0.6;
constexpr double kAllowEndScale = 0.9;
constexpr double kDetailLineSpacing = 1.5;

QString key(const char* k) { return ui::localized(QString::fromLatin1(k)); }

// A button that has left: drawn where it stood, shrinking and fading, taking no clicks.
class ButtonGhost : public QWidget {
 public:
  // Needs its own show(), since a child made after its parent is on screen stays hidden otherwise,
  // and raise() to lie over its siblings.
  ButtonGhost(const QString& title, ActionButton::Style style, const QRect& geometry, QWidget* parent)
      : QWidget(parent), title_(title), style_(style) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(geometry);
    raise();
    show();
  }
  void setPresentation(double scale, double opacity) {
    scale_ = scale;
    opacity_ = std::clamp(opacity, 0.0, 1.0);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (opacity_ <= 0) return;
    QPainter p(this);
    p.setOpacity(opacity_);
    const QPointF c = QRectF(rect()).center();
    // Moves the origin to the centre before scaling and back after, so the picture shrinks towards
    // its middle and not its top left corner.
    p.translate(c);
    p.scale(scale_, scale_);
    p.translate(-c);
    ActionButton::paint(p, QRectF(rect()), style_, title_, Theme::font(16, QFont::Medium), false, true);
  }

 private:
  QString title_;
  ActionButton::Style style_;
  double scale_ = 1, opacity_ = 1;
};
}  // namespace

// The spring starts at 1, the resting end of the swap, so a new screen counts as settled. The
// permission is read here as well, so that the parts below are built for the right face without a
// swap.
AccessibilityScreen::AccessibilityScreen(InstallerViewModel& vm, QWidget* parent)
    : QWidget(parent), vm_(vm), swap_(std::make_unique<ui::SpringTween>(vm.clock(), ui::Spring{kResponse_s, kDamping}, 1)) {
  granted_ = vm_.accessibilityGranted() == true;

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  column->addSpacing(20);
  // The slot has a fixed size and no layout, so two marks can lie on top of each other in it
  // during a swap without moving the column.
  markSlot_ = new QWidget(this);
  markSlot_->setFixedSize(int(StatusMark::kSide), int(StatusMark::kSide));
  mark_ = new StatusMark(granted_ ? StatusMark::Kind::done : StatusMark::Kind::waiting, vm_.clock(), markSlot_);
  column->addWidget(markSlot_, 0, Qt::AlignHCenter);

  column->addSpacing(22);
  heading_ = new TextBlock({}, 20, QFont::DemiBold, Theme::text, Qt::AlignHCenter, this);
  column->addWidget(heading_);

  column->addSpacing(10);
  auto* texts = new QWidget;
  auto* textColumn = new QVBoxLayout(texts);
  textColumn->setContentsMargins(0, 0, 0, 0);
  textColumn->setSpacing(0);
  line_ = new TextBlock({}, 14, QFont::Normal, Theme::text, Qt::AlignHCenter, texts);
  textColumn->addWidget(line_);
  detailGroup_ = new QWidget(texts);
  auto* detailColumn = new QVBoxLayout(detailGroup_);
  // The gap above the detail belongs to the group, so it closes together with the group's height.
  detailColumn->setContentsMargins(0, kTextSpacing, 0, 0);
  detailColumn->setSpacing(kTextSpacing);
  detail_ = new TextBlock(key("accessibility.permission.detail"), 12.5, QFont::Normal, Theme::secondaryText,
                          Qt::AlignHCenter, detailGroup_);
  detail_->setLineSpacing(kDetailLineSpacing);
  detailColumn->addWidget(detail_);
  restartError_ = new TextBlock({}, 11, QFont::Normal, Theme::withOpacity(Theme::secondaryText, 0.85),
                                Qt::AlignHCenter, detailGroup_);
  detailColumn->addWidget(restartError_);
  textColumn->addWidget(detailGroup_);
  column->addWidget(new WidthLimit(texts, kTextMaxWidth, this));

  column->addSpacing(30);
  buttons_ = new QHBoxLayout;
  buttons_->setContentsMargins(0, 0, 0, 0);
  buttons_->setSpacing(0);
  buttons_->addStretch(1);
  // Has no width at rest. During a swap it takes the place of Allow and its gap, then shrinks,
  // which is what makes Next slide.
  allowRoom_ = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
  buttons_->addItem(allowRoom_);
  if (!granted_) {
    allow_ = new ActionButton(key("accessibility.permission.allow"), ActionButton::Style::secondary, 150,
                              [this] { vm_.requestAccessibility(); }, this);
    buttons_->addWidget(allow_);
    buttons_->addSpacing(kButtonSpacing);
  }
  next_ = new ActionButton(key("accessibility.permission.next"), ActionButton::Style::primary, 150,
                           [this] {
                             // Asks the view model again at the click instead of relying on the
                             // button's enabled state, which is only as fresh as the last
                             // refresh().
                             if (vm_.state().kind == InstallationState::Kind::installed &&
                                 vm_.accessibilityGranted() == true)
                               vm_.setScreen(InstallerScreen::result);
                           },
                           this);
  bindDefaultKey(next_);
  next_->installEventFilter(this);
  buttons_->addWidget(next_);
  buttons_->addStretch(1);
  column->addLayout(buttons_);

  connect(&vm_, &InstallerViewModel::accessibilityGrantedChanged, this, [this] { refresh(); });
  connect(&vm_, &InstallerViewModel::stateChanged, this, [this] { refresh(); });
  connect(&vm_, &InstallerViewModel::helperRestartErrorChanged, this, [this] { refresh(); });
  refresh();
}

// Defined here because the unique_ptr needs the complete SpringTween type to destroy it, and the
// header only declares that type.
AccessibilityScreen::~AccessibilityScreen() = default;

bool AccessibilityScreen::swapping() const { return swap_->running(); }

void AccessibilityScreen::refresh() {
  const bool granted = vm_.accessibilityGranted() == true;
  // Comes first, as the lines below read granted_ and the spring's state. On a hidden screen the
  // change is made without movement.
  if (granted != granted_) setGranted(granted, isVisible());
  heading_->setText(key(granted_ ? "accessibility.permission.heading.granted" : "accessibility.permission.heading"));
  line_->setText(key(granted_ ? "accessibility.permission.ready" : "accessibility.permission.title"));
  restartError_->setText(vm_.helperRestartError());
  restartError_->setVisible(!vm_.helperRestartError().isEmpty());
  // A granted screen keeps the detail while the swap runs, so it can fade; finishSwap() hides it
  // afterwards.
  detailGroup_->setVisible(!granted_ || swap_->running());
  next_->setEnabled(granted_);
}

void AccessibilityScreen::setGranted(bool granted, bool animate) {
  finishSwap();  // a swap still moving ends where it was going
  // Measured after finishSwap(), which has lifted any fixed height and laid the column out again.
  // It is 0 when the group is not visible, and applySwap() then leaves the detail alone.
  const int detailHeight = detailGroup_->isVisible() ? detailGroup_->height() : 0;
  granted_ = granted;
  if (!granted) {
    // Never after a grant in practice; rebuilt plainly.
    mark_->setKind(StatusMark::Kind::waiting);
    if (!allow_) {
      allow_ = new ActionButton(key("accessibility.permission.allow"), ActionButton::Style::secondary, 150,
                                [this] { vm_.requestAccessibility(); }, this);
      const int at = buttons_->indexOf(next_);
      // Allow takes Next's index and the gap goes in behind it: with Next at 2, Allow becomes 2,
      // the gap 3 and Next 4.
      buttons_->insertWidget(at, allow_);
      buttons_->insertSpacing(at + 1, kButtonSpacing);
      allow_->show();
    }
    return;
  }

  // The new mark comes in over the old one.
  oldMark_ = mark_;
  mark_ = new StatusMark(StatusMark::Kind::done, vm_.clock(), markSlot_);
  mark_->show();
  detailHeight_ = detailHeight;
  if (allow_) {
    // Allow leaves: a picture of it stays where it stood while its room closes.
    const QRect where(allow_->mapTo(this, QPoint(0, 0)), allow_->size());
    allowRoomWidth_ = allow_->width() + kButtonSpacing;
    const int at = buttons_->indexOf(allow_);
    // The gap must go before Allow is removed, while at + 1 still points to it. takeAt() hands the
    // item over, so it is deleted here.
    delete buttons_->takeAt(at + 1);  // the spacing after it
    buttons_->removeWidget(allow_);
    if (animate) allowGhost_ = new ButtonGhost(allow_->text(), ActionButton::Style::secondary, where, this);
    allow_->hide();
    // Deletion waits for the event loop, so the button outlives a call that comes from its own
    // click handler.
    allow_->deleteLater();
    allow_ = nullptr;
  } else {
    allowRoomWidth_ = 0;
  }
  if (!animate) {
    finishSwap();
    return;
  }
  // The starting face is applied at once, so no frame can show the row with Allow gone and its
  // room not yet held open.
  swap_->jumpTo(0);
  applySwap(0);
  swap_->animateTo(1, [this](double p) { applySwap(p); }, [this] { finishSwap(); });
}

// Sets every moving part for one spring value. The spring may pass 1, so opacities use the clamped
// value and the new mark's scale stops at 1. At p = 0.5 both marks have scale 0.8 and opacity 0.5,
// the ghost has scale 0.95, and a room of 160 px is down to 80.
void AccessibilityScreen::applySwap(double p) {
  const double shown = std::clamp(p, 0.0, 1.0);
  if (oldMark_) oldMark_->setPresentation(1 - (1 - kMarkStartScale) * shown, 1 - shown);
  mark_->setPresentation(std::min(1.0, kMarkStartScale + (1 - kMarkStartScale) * p), shown);
  // The member is a plain QWidget because ButtonGhost is local to this file; setGranted() stores
  // nothing else in it, which the cast relies on.
  if (auto* ghost = static_cast<ButtonGhost*>(allowGhost_))
    ghost->setPresentation(1 - (1 - kAllowEndScale) * shown, 1 - shown);
  allowRoom_->changeSize(std::max(0, int(std::lround(allowRoomWidth_ * (1 - p)))), 0, QSizePolicy::Fixed,
                         QSizePolicy::Minimum);
  // A layout does not notice a spacer's changeSize() by itself, so it has to be invalidated.
  buttons_->invalidate();
  if (detailHeight_ > 0) {
    ui::setFadeOpacity(detailGroup_, 1 - shown);
    detailGroup_->setFixedHeight(std::max(0, int(std::lround(detailHeight_ * (1 - shown)))));
  }
  // Lays out now instead of at the next event, so followRow() reads Next's new position.
  layout()->activate();
  followRow();
}

void AccessibilityScreen::followRow() {
  // The leaving button stays where it stood across, in its row as the row moves up.
  if (allowGhost_) allowGhost_->move(allowGhost_->x(), next_->mapTo(this, QPoint(0, 0)).y());
}

// Catches moves of Next that come from outside applySwap(), such as a resized window. The event is
// passed on, not consumed.
bool AccessibilityScreen::eventFilter(QObject* watched, QEvent* event) {
  if (watched == next_ && event->type() == QEvent::Move) followRow();
  return QWidget::eventFilter(watched, event);
}

// Can run at any time and more than once: with no swap under way it only sets the resting values
// again. setGranted() calls it before changing granted_, so there the detail's visibility still
// follows the old value.
void AccessibilityScreen::finishSwap() {
  swap_->jumpTo(1);
  delete oldMark_;
  oldMark_ = nullptr;
  delete allowGhost_;
  allowGhost_ = nullptr;
  allowRoomWidth_ = 0;
  allowRoom_->changeSize(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
  buttons_->invalidate();
  if (mark_) mark_->setPresentation(1, 1);
  detailHeight_ = 0;
  ui::setFadeOpacity(detailGroup_, 1);
  // Undoes the setFixedHeight() of applySwap(); otherwise the detail would keep its last height,
  // near 0, when shown again.
  detailGroup_->setMinimumHeight(0);
  detailGroup_->setMaximumHeight(QWIDGETSIZE_MAX);
  detailGroup_->setVisible(!granted_);
  layout()->activate();
  updateGeometry();
}

}  // namespace tovrin::installer
