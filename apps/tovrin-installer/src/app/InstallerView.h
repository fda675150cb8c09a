#pragma once
// The content of the installer's one window: the window background, the header (the version
// badge and the four-step indicator) and below it the screen the view model names; the
// transitions between screens; the compact companion layout docked beside Claude Desktop or
// Premiere; and the uninstall confirmation laid over everything.
//
// The screen drawn (`shown`) trails the view model's screen:
//   - an ordinary change fades the screen (and the header, when it comes or goes with the
//     welcome screen) out over 0.14 s (ease-out); 0.14 s later the view model's screen as it is
//     then is shown and everything fades back in over 0.28 s (ease-in). Each change runs its
//     own fade and its own delayed switch;
//   - a change that alters the window's width (into or out of the wide onboarding layout) or
//     leaves the compact layout runs the companion transition, whose switch shows the current
//     screen in the full layout.
// The hand-off's or the multi-camera setup's companion flag turning on runs the companion
// transition into the compact layout (320 wide, docked 20 px inside the top-left corner of the
// screen with Claude Desktop's window, or top-right of the one with Premiere's); turning off does
// nothing: the next screen change leaves it.
//
// Widths: compact 320, onboarding 720, else 560; the window is kept as tall as the content
// (CompanionHost's fitter). The header is hidden on the welcome screen and in the compact layout;
// its step: agents 1, running 2 (none while uninstalling), accessibility 3, result 4 after an
// install (none otherwise), multi-camera and onboarding 4.
//
// Main thread only; every timing runs on the view model's clock.
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "CompanionHost.h"
#include "InstallerViewModel.h"
#include "screens/MulticamSetupScreen.h"
#include "screens/ResultScreen.h"
#include "ui/ClockTween.h"

namespace tovrin {
class PromptHeader;
}

namespace tovrin::installer {

class StepIndicator;
class UninstallConfirmation;

class InstallerView : public companion::CompanionHost {
  Q_OBJECT

 public:
  static constexpr double kFadeOut_s = 0.14;
  static constexpr double kFadeIn_s = 0.28;
  static constexpr double kConfirmationFade_s = 0.2;
  static constexpr double kWidth = 560;
  static constexpr double kOnboardingWidth = 720;
  static constexpr int kHeaderSpacing = 18;

  // What the view draws with and where its exits lead. Empty members take the real ones.
  struct Parts {
    ResultScreen::FinishParts finishParts;             // the Claude Desktop step's glow and level
    MulticamSetupScreen::Parts multicam;               // the multi-camera screen's glow and level
    std::function<void()> onboardingDone;              // fadeOutAndQuit()
    std::function<void()> quit;                        // requestQuit(): "Done", "Quit"
    std::unique_ptr<companion::WindowFitter::Host> window;  // with `screens`: the fitter's window
    companion::WindowFitter::ScreenList screens;
  };

  explicit InstallerView(InstallerViewModel& viewModel, QWidget* parent = nullptr);
  InstallerView(InstallerViewModel& viewModel, Parts parts, QWidget* parent = nullptr);
  ~InstallerView() override;

  InstallerViewModel& viewModel() const { return vm_; }

  // View state.
  InstallerScreen shown() const { return shown_; }
  double screenOpacity() const { return screenOpacity_; }
  double headerOpacity() const { return headerOpacity_; }
  // The confirmation's opacity (0 while none is shown).
  double confirmationOpacity() const { return confirmationOpacity_; }

  // The current step for `shown` and `state` (1 to 4); none without an indicator.
  static std::optional<int> stepFor(InstallerScreen shown, const InstallationState& state);
  // "Apps", "Install", "Access", "Done".
  static QStringList stepLabels();

  // The parts, for the start-up and tests.
  QWidget* screenView() const { return screen_; }
  QWidget* headerView() const { return headerBox_; }
  PromptHeader* promptHeader() const { return promptHeader_; }
  StepIndicator* stepIndicator() const { return steps_; }
  // Null while no confirmation is shown.
  UninstallConfirmation* confirmation() const { return confirmation_; }

 private:
  // An opacity moving to a target on the clock, written through `apply` at every frame.
  class OpacityMotion {
   public:
    OpacityMotion(ui::Clock& clock, double& value, std::function<void(double)> apply)
        : clock_(clock), value_(value), apply_(std::move(apply)) {}
    void to(double target, double duration_s, std::function<double(double)> ease);

   private:
    ui::Clock& clock_;
    double& value_;
    std::function<void(double)> apply_;
    ui::ClockTween tween_;
  };

  void onScreenChanged();
  void crossFade(InstallerScreen from, InstallerScreen to);
  void companionTransition(std::function<void()> switchLayout);
  void enterCompact();
  void setShown(InstallerScreen screen);
  QWidget* makeScreen(InstallerScreen screen);
  void refreshLayoutForShown();
  void refreshHeader();
  void onConfirmingChanged();
  void setScreenOpacity(double value);
  void setHeaderOpacity(double value);
  void setConfirmationOpacity(double value);
  void keep(ui::TimerHandle timer);

  InstallerViewModel& vm_;
  Parts parts_;
  ui::Clock& clock_;
  InstallerScreen shown_;
  InstallerScreen lastScreen_;  // the view model's screen as last seen
  double screenOpacity_ = 1;
  double headerOpacity_ = 1;
  double confirmationOpacity_ = 0;
  bool handoffCompanion_ = false;
  bool multicamCompanion_ = false;

  QWidget* headerBox_ = nullptr;
  PromptHeader* promptHeader_ = nullptr;
  StepIndicator* steps_ = nullptr;
  QWidget* slot_ = nullptr;
  QWidget* screen_ = nullptr;
  UninstallConfirmation* confirmation_ = nullptr;
  std::unique_ptr<OpacityMotion> screenMotion_;
  std::unique_ptr<OpacityMotion> headerMotion_;
  std::unique_ptr<OpacityMotion> confirmationMotion_;
  std::vector<ui::ScopedTimer> delayed_;  // the delayed switches of the cross-fades
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tovrin::installer
