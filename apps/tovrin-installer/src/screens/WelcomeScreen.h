#pragma once
// The installer's first screen (the view model's `welcome`): the breathing bear, the product's
// name and line, the installer's version, whether this machine can take Tovrin, and the two
// ways on: "Get Started" (Return) to the agent screen, and "Already installed? Uninstall Tovrin",
// which opens the uninstall confirmation over the window.
//
// Compatibility, first match: the required failures in a compatibility card with "Check Again"
// (which runs the checks again, so the card updates or goes); else the first other issue's
// detail as one centred line (at most 380 px wide, wrapping); else nothing. "Get Started" is
// disabled, and Return does nothing, while a required failure exists.
//
// Each time the screen is shown anew, its entrance plays on one spring (response 0.7 s, damping
// 0.8) on the view model's clock: the bear grows from 0.86 and fades in, the title group rises
// 8 px into place as it fades in, and the buttons fade in.
//
// Reads the view model's checks (redrawn on checksChanged) and version; writes its screen
// (selectAgents), checks (runChecksAgain) and confirmingUninstall (true).
#include <QWidget>

#include <memory>

class QSpacerItem;
class QVBoxLayout;

namespace tovrin {
class ActionButton;
class Badge;
class LinkButton;
}

namespace tovrin::ui {
class SpringTween;
}

namespace tovrin::installer {

class CompatibilityIssues;
class GlowingBear;
class InstallerViewModel;
class TextBlock;

class WelcomeScreen : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMaxWidth = 440;
  static constexpr int kWarningMaxWidth = 380;
  static constexpr double kBearSize = 112;
  static constexpr double kEntranceResponse_s = 0.7;
  static constexpr double kEntranceDamping = 0.8;
  static constexpr double kEntranceRise = 8;

  explicit WelcomeScreen(InstallerViewModel& viewModel, QWidget* parent = nullptr);
  ~WelcomeScreen() override;

  // The parts, for the root view and tests.
  GlowingBear* bear() const { return bear_; }
  QWidget* titleGroup() const { return titleGroup_; }
  Badge* versionBadge() const { return badge_; }
  // Null when not shown.
  CompatibilityIssues* issuesCard() const { return card_; }
  TextBlock* warningLine() const { return warning_; }
  ActionButton* getStartedButton() const { return getStarted_; }
  LinkButton* uninstallLink() const { return uninstallLink_; }
  QWidget* buttonGroup() const { return buttons_; }
  // How far the entrance is: 0 before, 1 when settled.
  double entrance() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void refreshCompatibility();
  void applyEntrance(double progress);

  InstallerViewModel& vm_;
  QVBoxLayout* column_ = nullptr;
  GlowingBear* bear_ = nullptr;
  QSpacerItem* aboveTitle_ = nullptr;
  QSpacerItem* belowTitle_ = nullptr;
  QWidget* titleGroup_ = nullptr;
  Badge* badge_ = nullptr;
  QWidget* compatibility_ = nullptr;
  QVBoxLayout* compatibilityLayout_ = nullptr;
  CompatibilityIssues* card_ = nullptr;
  TextBlock* warning_ = nullptr;
  QSpacerItem* aboveButtons_ = nullptr;
  QWidget* buttons_ = nullptr;
  ActionButton* getStarted_ = nullptr;
  LinkButton* uninstallLink_ = nullptr;
  std::unique_ptr<ui::SpringTween> entrance_;
  bool appeared_ = false;
};

}  // namespace tovrin::installer
