/*
 * Switches between the full face, with one button per pending installation, and a guide for the
 * active one. Setup signals drive it: pendingChanged rebuilds the buttons, activeChanged and the
 * layout watch lead to refreshFace(), and companionChanged updates the window level. Showing the
 * screen creates that level and starts appear(), which may move on to onboarding; hiding it drops
 * the level. Work that can end after the screen has gone, in the coroutines and the guide's
 * callbacks, goes through QPointers and a shared flag instead of `this`.
 */
#include "screens/MulticamSetupScreen.h"

#include <QFontMetricsF>
#include <QHideEvent>
#include <QPointer>
#include <QShowEvent>
#include <QVBoxLayout>

#include "ActionButton.h"
#include "GlowOverlay.h"
#include "InstallerViewModel.h"
#include "LinkButton.h"
#include "MulticamSetup.h"
#include "Theme.h"
#include "CompanionLayoutWatch.h"
#include "widgets/DefaultKey.h"
#include "screens/MulticamCompanion.h"
#include "widgets/TextBlock.h"
#include "ui/Localization.h"
#include "widgets/MulticamKey.h"

namespace tovrin::installer {

namespace {
QString text(const char* english) { return ui::localized(QString::fromUtf8(english)); }
constexpr qreal kButtonTextPadding = 2 * 28;  // an action button's title padding, both sides

// setup.next(), then onboarding when no installation is left; one at a time.
ui::Task<void> nextInstallation(QPointer<InstallerViewModel> vm, QPointer<MulticamSetup> setup,
                                std::shared_ptr<bool> running) {
  // The caller has checked `setup` before the call. The flag is shared, so it can still be cleared
  // after the wait if the screen has been destroyed meanwhile.
  const bool more = co_await setup->next();
  *running = false;
  // The view model may have gone during the wait, hence the check here and not before it.
  if (!more && vm) vm->setScreen(InstallerScreen::onboarding);
}
}  // namespace

MulticamSetupScreen::MulticamSetupScreen(InstallerViewModel& vm, MulticamSetup& setup, QWidget* parent)
    : MulticamSetupScreen(vm, setup, Parts{}, parent) {}

MulticamSetupScreen::MulticamSetupScreen(InstallerViewModel& vm, MulticamSetup& setup, Parts parts, QWidget* parent)
    : QWidget(parent), vm_(vm), setup_(setup), parts_(std::move(parts)) {
  // The default factory captures the clock's address and not the screen, so the view model's clock
  // must outlive the glows made from it. It is called once for each companion.
  if (!parts_.makeGlow) {
    ui::Clock* clock = &vm_.clock();
    parts_.makeGlow = [clock] {
      return std::make_unique<glow::GlowOverlay>(false, glow::makeGlowWindow(false, *clock), *clock);
    };
  }
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  full_ = new QWidget(this);
  auto* v = new QVBoxLayout(full_);
  v->setContentsMargins(0, 8, 0, 16);
  v->setSpacing(0);
  title_ = new TextBlock(MulticamSetup::title(), 20, QFont::DemiBold, Theme::text, Qt::AlignHCenter, full_);
  v->addWidget(title_);
  v->addSpacing(6);
  sentence_ = new TextBlock(text("Tovrin switches multi-cam angles with Premiere's own shortcuts. Add what's missing "
                                 "in Premiere, and Tovrin shows you where."),
                            12.5, QFont::Normal, Theme::secondaryText, Qt::AlignHCenter, full_);
  v->addWidget(sentence_);
  v->addSpacing(34);
  key_ = new MulticamKey(QStringLiteral("Enable"), std::nullopt, full_);
  v->addWidget(key_, 0, Qt::AlignHCenter);
  v->addSpacing(34);
  buttonBox_ = new QWidget(full_);
  auto* buttons = new QVBoxLayout(buttonBox_);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(10);
  v->addWidget(buttonBox_);
  v->addSpacing(14);
  later_ = new LinkButton(text("Set up later"), [this] { setUpLater(); }, full_);
  v->addWidget(later_, 0, Qt::AlignHCenter);
  column->addWidget(full_);

  // The new value passed to the callback is ignored because refreshFace() reads it from the watch.
  // The watch must therefore exist before the refreshFace() call at the end of this constructor.
  layoutWatch_ = new companion::CompanionLayoutWatch(this, [this](bool) { refreshFace(); });
  connect(&setup_, &MulticamSetup::pendingChanged, this, [this] { rebuildButtons(); });
  // open() sets the active installation before it resets `opened`: the guide for a new
  // installation is made once the setup is done changing, after the current event.
  connect(&setup_, &MulticamSetup::activeChanged, this, [this] {
    // Several changes within one event lead to a single refresh. The flag is cleared before
    // refreshFace(), so a change during that call queues another one.
    if (facePending_) return;
    facePending_ = true;
    QMetaObject::invokeMethod(this, [this] {
      facePending_ = false;
      refreshFace();
    }, Qt::QueuedConnection);
  });
  connect(&setup_, &MulticamSetup::companionChanged, this, [this] {
    // There is no level while the screen is hidden. Changes are skipped then, since showEvent()
    // builds the level from the current flag.
    if (level_) level_->update(setup_.companion(), setup_.companion(), true);
  });
  rebuildButtons();
  refreshFace();
}

MulticamSetupScreen::~MulticamSetupScreen() = default;

bool MulticamSetupScreen::companionFace() const { return layoutWatch_->value(); }

void MulticamSetupScreen::setUpLater() {
  setup_.stop();
  vm_.setScreen(InstallerScreen::onboarding);
}

// Rebuilds all the buttons and the key cap from the pending list. With nothing pending, or no
// suggested key on the first entry, the key cap gets the label for no key.
void MulticamSetupScreen::rebuildButtons() {
  const auto& pending = setup_.pending();
  std::optional<int> suggested;
  if (!pending.empty() && pending.front().suggestedKey) suggested = int(*pending.front().suggestedKey);
  key_->setKey(MulticamKey::keyLabel(suggested));

  // Deletion waits for the event loop, so a rebuild set off by a click on one of these buttons
  // does not free it while its handler runs.
  for (ActionButton* b : openButtons_) {
    b->hide();
    b->deleteLater();
  }
  openButtons_.clear();
  openTitles_.clear();
  // Emptying the layout deletes only its items, not the widgets they stood for.
  auto* layout = static_cast<QVBoxLayout*>(buttonBox_->layout());
  while (QLayoutItem* item = layout->takeAt(0)) delete item;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    // A copy for the button's handler, so a click does not depend on the pending list staying as
    // it is now.
    const MulticamInstall install = pending[i];
    const QString title = text("Open %1").arg(QString::fromStdString(install.name));
    auto* button = new ActionButton(title, i == 0 ? ActionButton::Style::primary : ActionButton::Style::secondary,
                                    kOpenMinWidth, [this, install] { setup_.open(install); }, buttonBox_);
    if (i == 0) bindDefaultKey(button);
    layout->addWidget(button, 0, Qt::AlignHCenter);
    button->show();
    openButtons_.push_back(button);
    openTitles_.push_back(title);
  }
  // openButtons_ and openTitles_ run in parallel, index by index, so fitting waits until both are
  // complete.
  fitButtonTitles();
  updateGeometry();
}

// Starts from the whole title each time, so a wider screen brings back text cut earlier. At width
// 400 a title of 350 needs 350 + 56 = 406 and is shortened to at most 400 - 56 - 1 = 343. A width
// of 0 leaves titles whole, and a width below the padding gives a limit of 0 rather than a
// negative one.
void MulticamSetupScreen::fitButtonTitles() {
  const int available = width();
  for (std::size_t i = 0; i < openButtons_.size(); ++i) {
    ActionButton* b = openButtons_[i];
    QString shown = openTitles_[i];
    if (available > 0) {
      const QFontMetricsF fm(b->font());
      if (fm.horizontalAdvance(shown) + kButtonTextPadding > available)
        shown = fm.elidedText(shown, Qt::ElideRight, std::max<qreal>(0, available - kButtonTextPadding - 1));
    }
    // Untouched titles cause no new layout pass, which matters because each resize comes through
    // here. The tooltip carries the whole title only while the button shows a shortened one.
    if (b->text() != shown) {
      b->setText(shown);
      b->setToolTip(shown == openTitles_[i] ? QString() : openTitles_[i]);
      b->updateGeometry();
    }
  }
}

// Can be called at any time, as it changes the companion only when the face or the installation
// differs. Without an active installation the identity is empty, so a guide made then is kept
// until one becomes active and is replaced at that point.
void MulticamSetupScreen::refreshFace() {
  const bool compact = layoutWatch_->value();
  full_->setVisible(!compact);
  const std::string identity = setup_.active() ? setup_.active()->appPath : std::string();
  if (compact && companion_ && companion_->identity() == identity) return;
  if (companion_) {
    // Another installation (or the full face): the old guide goes, its glow with it.
    layout()->removeWidget(companion_);
    // Hiding a visible companion runs its hideEvent(), which hides the glow now instead of at the
    // later deletion.
    companion_->hide();
    companion_->deleteLater();
    companion_ = nullptr;
  }
  if (!compact) return;
  QPointer<InstallerViewModel> vm(&vm_);
  QPointer<MulticamSetup> setup(&setup_);
  std::shared_ptr<bool> running = nextRunning_;
  auto finished = [vm, setup, running] {
    // nextPressed_ guards a single companion; this flag is shared by all companions of the screen.
    // It is set before the coroutine starts, because a next() that finishes at once clears it, and
    // setting it afterwards would block every later Next.
    if (!setup || *running) return;
    *running = true;
    nextInstallation(vm, setup, running);
  };
  // Does the same as setUpLater() but without `this`, since it runs only after the glow has been
  // hidden.
  auto later = [vm, setup] {
    if (setup) setup->stop();
    if (vm) vm->setScreen(InstallerScreen::onboarding);
  };
  companion_ = new MulticamCompanion(setup_, finished, later, parts_.makeGlow(), vm_.clock(), this);
  layout()->addWidget(companion_);
  companion_->show();
  updateGeometry();
}

ui::Task<void> MulticamSetupScreen::appear() {
  if (!setup_.pending().empty()) co_return;
  // The guards are taken before the wait. After it, no member may be touched until they have been
  // checked.
  QPointer<MulticamSetupScreen> self(this);
  QPointer<InstallerViewModel> vm(&vm_);
  QPointer<MulticamSetup> setup(&setup_);
  co_await setup_.refresh();
  if (!self || !vm || !setup) co_return;
  if (setup->pending().empty()) vm->setScreen(InstallerScreen::onboarding);
}

void MulticamSetupScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous() || appeared_) return;
  appeared_ = true;
  auto host = parts_.levelHost ? parts_.levelHost : std::make_shared<companion::WidgetLevelHost>(this);
  // The level is made before appear(). Should the refresh end at once and the move to onboarding
  // hide this screen, hideEvent() then finds the level and drops it.
  level_ = std::make_unique<companion::WindowLevel>(host, vm_.clock(), setup_.companion(), setup_.companion(), true);
  appear();
}

void MulticamSetupScreen::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous()) return;
  // Lets the next showing create a new level and ask for installations again.
  appeared_ = false;
  level_.reset();
}

void MulticamSetupScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The buttons may have been built before the screen had its final width, so their titles are
  // fitted again at each new size.
  fitButtonTitles();
}

}  // namespace tovrin::installer
