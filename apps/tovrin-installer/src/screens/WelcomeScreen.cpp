/*
 * Lays out the opening screen as one column and plays an entrance on it. refreshCompatibility()
 * rebuilds the part between title and buttons when the view model's checks change, and
 * applyEntrance() turns one progress value from a spring into scale, opacity and spacer heights.
 * Both work on the same column, so their numbers must agree: the distance the title rises is taken
 * out of the gap that follows it. Showing the screen starts the spring, and hiding it rewinds
 * everything for the next time.
 */
#include "screens/WelcomeScreen.h"

#include <QShowEvent>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <algorithm>

#include "ActionButton.h"
#include "Badge.h"
#include "InstallerViewModel.h"
#include "LinkButton.h"
#include "Theme.h"
#include "widgets/DefaultKey.h"
#include "ui/Fade.h"
#include "ui/SpringTween.h"
#include "widgets/TextBlock.h"
#include "widgets/WidthLimit.h"
#include "ui/Localization.h"
#include "widgets/CompatibilityIssues.h"
#include "widgets/GlowingBear.h"

namespace tovrin::installer {

namespace {
constexpr int kBearTop = 36;
constexpr int kTitleTop = 28;
constexpr int kTitleSpacing = 10;
constexpr int kBadgeTop = 4;
constexpr int kCardTop = 26;
constexpr int kWarningTop = 22;
constexpr int kButtonsTop = 40;
constexpr int kButtonSpacing = 16;
constexpr double kBearStartScale = 0.86;
}  // namespace

WelcomeScreen::WelcomeScreen(InstallerViewModel& vm, QWidget* parent)
    : QWidget(parent),
      vm_(vm),
      entrance_(std::make_unique<ui::SpringTween>(vm.clock(), ui::Spring{kEntranceResponse_s, kEntranceDamping}, 0)) {
  auto* column = new QWidget;
  column_ = new QVBoxLayout(column);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);

  column_->addSpacing(kBearTop);
  bear_ = new GlowingBear(kBearSize, vm_.clock(), column);
  column_->addWidget(bear_, 0, Qt::AlignHCenter);

  // The title group rises into place: the space above it shrinks by as much as the space below
  // it grows, so nothing else moves.
  aboveTitle_ = new QSpacerItem(0, kTitleTop, QSizePolicy::Minimum, QSizePolicy::Fixed);
  column_->addItem(aboveTitle_);
  titleGroup_ = new QWidget(column);
  {
    auto* v = new QVBoxLayout(titleGroup_);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(kTitleSpacing);
    v->addWidget(new TextBlock(ui::localized(QStringLiteral("Tovrin")), 40, QFont::DemiBold, Theme::text));
    v->addWidget(new TextBlock(ui::localized(QStringLiteral("Premiere control for your favorite agent")), 15,
                               QFont::Normal, Theme::secondaryText));
    v->addSpacing(kBadgeTop);
    badge_ = new Badge(QStringLiteral("v") + vm_.version(), titleGroup_);
    v->addWidget(badge_, 0, Qt::AlignHCenter);
  }
  column_->addWidget(titleGroup_);
  belowTitle_ = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
  column_->addItem(belowTitle_);

  compatibility_ = new QWidget(column);
  compatibilityLayout_ = new QVBoxLayout(compatibility_);
  compatibilityLayout_->setContentsMargins(0, 0, 0, 0);
  compatibilityLayout_->setSpacing(0);
  column_->addWidget(compatibility_);

  aboveButtons_ = new QSpacerItem(0, kButtonsTop, QSizePolicy::Minimum, QSizePolicy::Fixed);
  column_->addItem(aboveButtons_);
  buttons_ = new QWidget(column);
  {
    auto* v = new QVBoxLayout(buttons_);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(kButtonSpacing);
    getStarted_ = new ActionButton(ui::localized(QStringLiteral("Get Started")), ActionButton::Style::primary, 220,
                                   [this] {
                                     // The failures are asked for again at the press, so moving on
                                     // does not rest only on the button's enabled state from the
                                     // last refresh.
                                     if (vm_.requiredFailures().empty()) vm_.setScreen(InstallerScreen::selectAgents);
                                   },
                                   buttons_);
    bindDefaultKey(getStarted_);
    v->addWidget(getStarted_, 0, Qt::AlignHCenter);
    uninstallLink_ = new LinkButton(ui::localized(QStringLiteral("Already installed? Uninstall Tovrin")),
                                    [this] { vm_.setConfirmingUninstall(true); }, buttons_);
    v->addWidget(uninstallLink_, 0, Qt::AlignHCenter);
  }
  column_->addWidget(buttons_);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(new WidthLimit(column, kMaxWidth, this));

  connect(&vm_, &InstallerViewModel::checksChanged, this, [this] { refreshCompatibility(); });
  refreshCompatibility();
  // Puts the column in its starting position, so that the first frame painted is not the finished
  // layout.
  applyEntrance(0);
}

WelcomeScreen::~WelcomeScreen() = default;

double WelcomeScreen::entrance() const { return entrance_->value(); }

// Rebuilds the section from nothing on each call. Required failures take precedence and get a
// card; other issues appear only when there are none, and then just the first one's detail.
// Clearing the two pointers matters, because they decide below whether the section is visible.
void WelcomeScreen::refreshCompatibility() {
  const auto failures = vm_.requiredFailures();
  const auto others = vm_.otherIssues();
  // The old card may be what asked for this (its Check Again link is still on the stack).
  if (card_) {
    card_->hide();
    card_->deleteLater();
    card_ = nullptr;
  }
  if (warning_) {
    // The text sits inside a width-limiting holder, and deleting that parent deletes the text with
    // it.
    QWidget* holder = warning_->parentWidget();
    holder->hide();
    holder->deleteLater();
    warning_ = nullptr;
  }
  while (QLayoutItem* item = compatibilityLayout_->takeAt(0)) delete item;

  if (!failures.empty()) {
    std::vector<CompatibilityIssues::Issue> issues;
    for (const auto& check : failures) issues.push_back({check.id, check.title, check.detail});
    card_ = new CompatibilityIssues(std::move(issues), [this] { vm_.runChecksAgain(); }, compatibility_);
    // At the end of the entrance belowTitle_ is kEntranceRise tall, so this spacing is shortened
    // by as much: together they make the intended gap of kCardTop, 26 px.
    compatibilityLayout_->addSpacing(kCardTop - int(kEntranceRise));
    compatibilityLayout_->addWidget(card_, 0, Qt::AlignHCenter);
    card_->show();
  } else if (!others.empty()) {
    warning_ = new TextBlock(others.front().detail, 12, QFont::Normal, Theme::secondaryText);
    auto* holder = new WidthLimit(warning_, kWarningMaxWidth, compatibility_);
    compatibilityLayout_->addSpacing(kWarningTop - int(kEntranceRise));
    compatibilityLayout_->addWidget(holder);
    holder->show();
  }
  // With nothing to show, the buttons directly follow the title group, so their gap is the one
  // that gives up kEntranceRise. Otherwise the section's own top spacing has already done so, and
  // the buttons keep the full 40 px.
  const bool any = card_ || warning_;
  compatibility_->setVisible(any);
  // The title group's rise is paid for by whatever follows it.
  aboveButtons_->changeSize(0, any ? kButtonsTop : kButtonsTop - int(kEntranceRise), QSizePolicy::Minimum,
                            QSizePolicy::Fixed);
  getStarted_->setEnabled(failures.empty());
  // Changing a spacer's size does not tell its layout, which would go on using the old
  // measurements.
  column_->invalidate();
  updateGeometry();
}

// At p = 0 the space above the title is kTitleTop + kEntranceRise and the space below is 0; at p =
// 1 they are kTitleTop and kEntranceRise. Apart from rounding the sum stays the same, so the rest
// of the column holds still.
void WelcomeScreen::applyEntrance(double p) {
  const double offset = kEntranceRise * (1 - p);
  // The scale runs from 0.86 to 1, for example 0.86 + 0.14 * 0.5 = 0.93 halfway, and is capped at
  // 1 should p go beyond it.
  bear_->setPresentation(std::min(1.0, kBearStartScale + (1 - kBearStartScale) * p), p);
  ui::setFadeOpacity(titleGroup_, p);
  ui::setFadeOpacity(buttons_, p);
  aboveTitle_->changeSize(0, std::max(0, int(std::lround(kTitleTop + offset))), QSizePolicy::Minimum,
                          QSizePolicy::Fixed);
  belowTitle_->changeSize(0, std::max(0, int(std::lround(kEntranceRise - offset))), QSizePolicy::Minimum,
                          QSizePolicy::Fixed);
  column_->invalidate();
  // Places the widgets now instead of at the next layout request, so position and opacity change
  // in the same step.
  column_->activate();
}

void WelcomeScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous events come from the window system, such as restoring a minimized window, and do
  // not replay the entrance. appeared_ keeps a repeated show from restarting it.
  if (event->spontaneous() || appeared_) return;
  appeared_ = true;
  entrance_->jumpTo(0);
  applyEntrance(0);
  entrance_->animateTo(1, [this](double p) { applyEntrance(p); });
}

void WelcomeScreen::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous()) return;
  // Shown anew later, the entrance plays again.
  appeared_ = false;
  // Rewinding while hidden means the next show begins from the faded-out state, without a glimpse
  // of the finished screen.
  entrance_->jumpTo(0);
  applyEntrance(0);
}

}  // namespace tovrin::installer
