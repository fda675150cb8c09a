/*
 * Keeps one screen widget in step with the view model's screen and animates the change. At full
 * size and unchanged width the old screen fades out and the new one in; leaving the compact
 * layout, entering it or changing the width goes through a companion transition, which switches
 * the layout partway. refreshLayoutForShown() then derives the dock, width and header from the
 * screen shown. The current opacities live in fields written by the setters, so they can be
 * applied again when widgets change.
 */
#include "InstallerView.h"

#include <QPointer>
#include <QVBoxLayout>

#include "ClaudeDesktop.h"
#include "ClaudeHandoff.h"
#include "ClosingFade.h"
#include "CompanionTitleBar.h"
#include "CompanionTransition.h"
#include "OnboardingScreen.h"
#include "PromptHeader.h"
#include "screens/AccessibilityScreen.h"
#include "screens/AgentsScreen.h"
#include "ui/Fade.h"
#include "screens/InstallingScreen.h"
#include "screens/UninstallConfirmation.h"
#include "screens/WelcomeScreen.h"
#include "ui/Curves.h"
#include "widgets/StepIndicator.h"

namespace tovrin::installer {
namespace {

double easeOut(double t) { return ui::easeOut(t); }
double easeIn(double t) { return ui::easeIn(t); }
double easeInOut(double t) { return ui::easeInOut(t); }

// A slot for the screen: the screen's height is the slot's.
class ScreenSlot : public QWidget {
 public:
  explicit ScreenSlot(QWidget* parent = nullptr) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
  }
};

}  // namespace

// The tween itself runs linearly and the ease is applied here, so any function can shape the
// motion: from 0.4 to 1, an eased 0.5 gives 0.7. At the end the ease is skipped, so the target is
// met exactly even if the ease falls slightly short of 1.
void InstallerView::OpacityMotion::to(double target, double duration_s, std::function<double(double)> ease) {
  const double from = value_;
  tween_.start(clock_, duration_s, ui::kLinear, [this, from, target, ease = std::move(ease)](double t) {
    const double eased = t >= 1 ? 1.0 : ease(t);
    apply_(from + (target - from) * eased);
  });
}

InstallerView::InstallerView(InstallerViewModel& viewModel, QWidget* parent)
    : InstallerView(viewModel, Parts{}, parent) {}

// The base class is built first and takes the window part; the remaining parts are moved into the
// member after that.
InstallerView::InstallerView(InstallerViewModel& viewModel, Parts parts, QWidget* parent)
    : CompanionHost(viewModel.clock(), std::move(parts.window), parts.screens ? parts.screens : &companion::WindowFitter::qtScreens,
                    parent),
      vm_(viewModel),
      parts_(std::move(parts)),
      clock_(viewModel.clock()),
      shown_(viewModel.screen()),
      lastScreen_(viewModel.screen()) {
  setObjectName(QStringLiteral("InstallerView"));
  screenMotion_ = std::make_unique<OpacityMotion>(clock_, screenOpacity_, [this](double v) { setScreenOpacity(v); });
  headerMotion_ = std::make_unique<OpacityMotion>(clock_, headerOpacity_, [this](double v) { setHeaderOpacity(v); });
  confirmationMotion_ =
      std::make_unique<OpacityMotion>(clock_, confirmationOpacity_, [this](double v) { setConfirmationOpacity(v); });

  // The header: the version badge and, below it, the steps.
  headerBox_ = new QWidget;
  auto* header = new QVBoxLayout(headerBox_);
  header->setContentsMargins(0, 0, 0, 0);
  header->setSpacing(kHeaderSpacing);
  promptHeader_ = new PromptHeader(QStringLiteral("v") + vm_.version(), headerBox_);
  header->addWidget(promptHeader_);
  // The 0 only fills in for a screen without a step; refreshHeader() hides the indicator then.
  steps_ = new StepIndicator(stepFor(shown_, vm_.state()).value_or(0), stepLabels(), clock_, headerBox_);
  header->addWidget(steps_);
  setHeader(headerBox_);

  slot_ = new ScreenSlot;
  setBody(slot_);
  // The header, the steps and the slot must exist by now, because this call puts the screen into
  // the slot and refreshes the header.
  setShown(shown_);
  refreshLayoutForShown();

  // The companion states are remembered so that only a change from off to on starts the move to
  // the compact layout. A repeated "on" does nothing, and "off" leaves the layout to the next
  // screen change.
  handoffCompanion_ = vm_.claudeHandoff().companion();
  multicamCompanion_ = vm_.multicamSetup().companion();
  connect(&vm_, &InstallerViewModel::screenChanged, this, &InstallerView::onScreenChanged);
  connect(&vm_, &InstallerViewModel::stateChanged, this, &InstallerView::refreshHeader);
  connect(&vm_, &InstallerViewModel::confirmingUninstallChanged, this, &InstallerView::onConfirmingChanged);
  connect(&vm_.claudeHandoff(), &handoff::ClaudeHandoff::companionChanged, this, [this](bool on) {
    const bool was = handoffCompanion_;
    handoffCompanion_ = on;
    if (on && !was) enterCompact();
  });
  connect(&vm_.multicamSetup(), &MulticamSetup::companionChanged, this, [this] {
    const bool on = vm_.multicamSetup().companion();
    const bool was = multicamCompanion_;
    multicamCompanion_ = on;
    if (on && !was) enterCompact();
  });
  // The docked window follows the tracked program's window to another screen.
  connect(&vm_.claudeHandoff().claudeWindow(), &glow::AppWindowTracker::screenChanged, this, [this] { refit(); });
  connect(&vm_.multicamSetup(), &MulticamSetup::screenChanged, this, [this] { refit(); });

  // A confirmation asked for from the start shows at once.
  if (vm_.confirmingUninstall()) {
    // Creates the overlay and starts its usual fade; the motion of zero length then takes its
    // place.
    onConfirmingChanged();
    confirmationMotion_->to(1, 0, easeInOut);
  }
}

// A companion transition may still hold callbacks into this view. They check this flag through a
// weak pointer and do nothing once it is false or gone.
InstallerView::~InstallerView() { *alive_ = false; }

// Steps count from 1, in the order of stepLabels(); no value means that the indicator is hidden.
std::optional<int> InstallerView::stepFor(InstallerScreen shown, const InstallationState& state) {
  using K = InstallationState::Kind;
  switch (shown) {
    case InstallerScreen::welcome:
      return std::nullopt;
    case InstallerScreen::selectAgents:
      return 1;
    case InstallerScreen::running:
      // Removing has no steps of its own, though it uses the same screen as installing.
      if (state.kind == K::uninstalling) return std::nullopt;
      return 2;
    case InstallerScreen::accessibility:
      return 3;
    case InstallerScreen::result:
      // Only a finished installation is the last step; any other outcome shows none.
      if (state.kind == K::installed) return 4;
      return std::nullopt;
    case InstallerScreen::multicamSetup:
    case InstallerScreen::onboarding:
      return 4;
  }
  return std::nullopt;
}

QStringList InstallerView::stepLabels() {
  return {QStringLiteral("Apps"), QStringLiteral("Install"), QStringLiteral("Access"), QStringLiteral("Done")};
}

void InstallerView::keep(ui::TimerHandle timer) {
  // Timers that are done are cleared out on each call, so the list does not grow with every screen
  // change.
  std::erase_if(delayed_, [](const ui::ScopedTimer& t) { return !t.active(); });
  delayed_.emplace_back(std::move(timer));
}

void InstallerView::onScreenChanged() {
  const InstallerScreen now = vm_.screen();
  if (now == lastScreen_) return;  // an assignment of the same screen is no change
  const InstallerScreen before = lastScreen_;
  lastScreen_ = now;
  // Onboarding is the one screen with its own width. Welcome to the agents keeps the width and
  // cross-fades; going to onboarding from another screen does not.
  const bool sameWidth = (before == InstallerScreen::onboarding) == (now == InstallerScreen::onboarding);
  if (!compact() && sameWidth) {
    crossFade(before, now);
    return;
  }
  companionTransition([this] {
    // Read when the layout switches, not when the change was reported, so the newest screen wins.
    setShown(vm_.screen());
    setCompact(false);
    // Needed again after setCompact(): the refresh inside setShown() ran while the view could
    // still be compact, which hides the header.
    refreshLayoutForShown();
  });
}

void InstallerView::crossFade(InstallerScreen from, InstallerScreen to) {
  screenMotion_->to(0, kFadeOut_s, easeOut);
  // Welcome has no header, so the header fades out only when welcome is on one side of the change;
  // otherwise it stays while the screens swap.
  const bool headerComesOrGoes = (from == InstallerScreen::welcome) != (to == InstallerScreen::welcome);
  if (headerComesOrGoes) headerMotion_->to(0, kFadeOut_s, easeOut);
  // The old screen stays in place until it has faded out. After two quick changes both timers
  // fire: the first already shows the newest screen, and the second finds nothing to swap.
  keep(clock_.schedule(kFadeOut_s, [this] {
    // The screen as it is now: a later change may have come in the meantime.
    setShown(vm_.screen());
    screenMotion_->to(1, kFadeIn_s, easeIn);
    // Also run when the header was not faded by this change, which brings it back if an earlier
    // one had started to fade it.
    headerMotion_->to(1, kFadeIn_s, easeIn);
  }));
}

void InstallerView::companionTransition(std::function<void()> switchLayout) {
  std::weak_ptr<bool> alive = alive_;
  auto live = [alive] { auto a = alive.lock(); return a && *a; };
  companion::CompanionTransition::run(
      clock_,
      [this, live](double target, double duration_s, const QEasingCurve& curve) {
        if (!live()) return;
        // The curve is copied, since the motion goes on using it after this call has returned.
        auto ease = [curve](double t) { return curve.valueForProgress(t); };
        screenMotion_->to(target, duration_s, ease);
        headerMotion_->to(target, duration_s, ease);
      },
      [live, switchLayout = std::move(switchLayout)] {
        if (live()) switchLayout();
      });
}

// The screen stays the same here; only the layout around it changes, while both the screen and the
// header are faded.
void InstallerView::enterCompact() {
  companionTransition([this] {
    setCompact(true);
    refreshLayoutForShown();
  });
}

void InstallerView::setShown(InstallerScreen screen) {
  // The test of the pointer lets the first call through: the constructor has already set the shown
  // screen, but no widget exists yet.
  if (screen_ && screen == shown_) return;
  shown_ = screen;
  QWidget* old = screen_;
  screen_ = makeScreen(screen);
  if (old) {
    old->hide();
    slot_->layout()->removeWidget(old);
    // Deleted later and not at once, because the change may have been started by the old screen,
    // whose code is then still running.
    old->deleteLater();
  }
  slot_->layout()->addWidget(screen_);
  screen_->show();
  refreshLayoutForShown();
}

QWidget* InstallerView::makeScreen(InstallerScreen screen) {
  switch (screen) {
    case InstallerScreen::welcome:
      return new WelcomeScreen(vm_, slot_);
    case InstallerScreen::selectAgents:
      return new AgentsScreen(vm_, slot_);
    case InstallerScreen::running:
      return new InstallingScreen(vm_, slot_);
    case InstallerScreen::accessibility:
      return new AccessibilityScreen(vm_, slot_);
    case InstallerScreen::result: {
      auto* result = parts_.finishParts ? new ResultScreen(vm_, parts_.finishParts, slot_) : new ResultScreen(vm_, slot_);
      connect(result, &ResultScreen::quitRequested, this, [this] {
        // A quit given in the parts replaces the program's own, so a caller can see the request
        // without ending the process.
        if (parts_.quit) parts_.quit();
        else requestQuit();
      });
      return result;
    }
    case InstallerScreen::multicamSetup:
      return new MulticamSetupScreen(vm_, vm_.multicamSetup(), parts_.multicam, slot_);
    case InstallerScreen::onboarding:
      return new OnboardingScreen(clock_, [this] {
        if (parts_.onboardingDone) parts_.onboardingDone();
        else fadeOutAndQuit();
      }, slot_);
  }
  // Reached only by a value outside the enum; setShown() still needs a widget to put into the
  // slot.
  return new QWidget(slot_);
}

void InstallerView::refreshLayoutForShown() {
  const bool multicam = shown_ == InstallerScreen::multicamSetup;
  // The dock's callbacks hold plain pointers to these objects of the view model, so the view model
  // must outlive this view.
  MulticamSetup* setup = &vm_.multicamSetup();
  glow::AppWindowTracker* claude = &vm_.claudeHandoff().claudeWindow();
  Dock dock;
  if (multicam)
    dock.screen = [setup] { return setup->screen(); };
  else
    dock.screen = [claude] { return claude->screen(); };
  dock.corner = multicam ? companion::CompanionCorner::topRight : companion::CompanionCorner::topLeft;
  dock.title = multicam ? MulticamSetup::title() : handoff::ClaudeDesktop::companionTitle();
  setDock(std::move(dock));
  setFullWidth(shown_ == InstallerScreen::onboarding ? kOnboardingWidth : kWidth);
  refreshHeader();
  setScreenOpacity(screenOpacity_);  // the title bar may just have been shown
}

void InstallerView::refreshHeader() {
  headerBox_->setVisible(!compact() && shown_ != InstallerScreen::welcome);
  const std::optional<int> step = stepFor(shown_, vm_.state());
  // Without a step the indicator keeps its last number and is only hidden.
  if (step) steps_->setCurrent(*step);
  steps_->setVisible(step.has_value());
}

void InstallerView::onConfirmingChanged() {
  if (vm_.confirmingUninstall()) {
    // An overlay that is still fading out is used again: asking once more raises it and turns the
    // fade round.
    if (!confirmation_) {
      confirmation_ = new UninstallConfirmation([this] { vm_.setConfirmingUninstall(false); },
                                                [this] { vm_.uninstall(); }, this);
      // Set before showing, so that the overlay does not flash up at full opacity.
      ui::setFadeOpacity(confirmation_, confirmationOpacity_);
      confirmation_->show();
    }
    confirmation_->raise();
    confirmationMotion_->to(1, kConfirmationFade_s, easeInOut);
  } else if (confirmation_) {
    // The overlay is not removed here; setConfirmationOpacity() does that when the fade reaches 0.
    confirmationMotion_->to(0, kConfirmationFade_s, easeInOut);
  }
}

void InstallerView::setScreenOpacity(double value) {
  screenOpacity_ = value;
  ui::setFadeOpacity(slot_, value);
  ui::setFadeOpacity(titleBar(), value);
}

void InstallerView::setHeaderOpacity(double value) {
  headerOpacity_ = value;
  ui::setFadeOpacity(headerBox_, value);
}

void InstallerView::setConfirmationOpacity(double value) {
  confirmationOpacity_ = value;
  if (!confirmation_) return;
  // Opacity 0 alone is not enough: a fade in also begins at 0, and the overlay must survive that
  // first step.
  if (value <= 0 && !vm_.confirmingUninstall()) {
    // Faded out: gone.
    confirmation_->hide();
    confirmation_->deleteLater();
    // Cleared at once, though the widget itself goes later, so that the next request builds a new
    // overlay.
    confirmation_ = nullptr;
    return;
  }
  ui::setFadeOpacity(confirmation_, value);
}

}  // namespace tovrin::installer
