#pragma once
// The multi-camera screen (the view model's `multicamSetup`), built with the view model and its
// MulticamSetup. Two faces, after the companion-layout flag this screen sees:
//   full       "Set Up Multi-Cam", one sentence on why, the key cap "Enable" over the first
//              pending installation's suggested key, one "Open <name>" button per pending
//              installation in the daemon's order (the first primary and on Return, the rest
//              secondary; each opens its installation), and "Set up later";
//   companion  the step-by-step guide (MulticamCompanion) for the active installation, made
//              afresh, with a new glow, whenever the active installation's appPath changes.
// "Set up later" (on either face) stops the setup and moves to onboarding; the guide's "Next"
// runs setup.next() and moves to onboarding when no installation is left (a second Next while
// that runs does nothing).
//
// While shown, the window is held above other programs' dialogs and on every workspace once an
// installation has been opened (the setup's companion flag); each time it is shown, when nothing
// is pending it asks the daemon again (refresh) and moves on to onboarding if still nothing is.
// Installation names come from the daemon: shown as plain text, shortened with "…" only when a
// button would be wider than the screen.
//
// Reads the setup's pending, active, opened, companion; writes only the view model's screen
// (to onboarding); calls the setup's open(), stop(), next() and refresh().
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "WindowLevel.h"
#include "ui/Task.h"

namespace tovrin {
class ActionButton;
class LinkButton;
}
namespace tovrin::glow {
class GlowOverlay;
}

namespace tovrin::companion {
class CompanionLayoutWatch;
}

namespace tovrin::installer {

class InstallerViewModel;
class MulticamCompanion;
class MulticamKey;
class MulticamSetup;
class TextBlock;

class MulticamSetupScreen : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kOpenMinWidth = 240;

  // What the screen draws with. Empty members take the real ones: a glow window on this display
  // and the level hints of this widget's window, both on the view model's clock.
  struct Parts {
    std::function<std::unique_ptr<glow::GlowOverlay>()> makeGlow;
    std::shared_ptr<companion::WindowLevel::Host> levelHost;
  };

  MulticamSetupScreen(InstallerViewModel& viewModel, MulticamSetup& setup, QWidget* parent = nullptr);
  MulticamSetupScreen(InstallerViewModel& viewModel, MulticamSetup& setup, Parts parts, QWidget* parent = nullptr);
  ~MulticamSetupScreen() override;

  bool companionFace() const;
  // The full face's parts, and the companion (null on the full face).
  QWidget* fullFace() const { return full_; }
  TextBlock* titleText() const { return title_; }
  TextBlock* sentenceText() const { return sentence_; }
  MulticamKey* keyCap() const { return key_; }
  const std::vector<ActionButton*>& openButtons() const { return openButtons_; }
  LinkButton* laterLink() const { return later_; }
  MulticamCompanion* companion() const { return companion_; }
  // The window hints held while shown (null while hidden).
  companion::WindowLevel* windowLevel() const { return level_.get(); }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuildButtons();
  void fitButtonTitles();
  void refreshFace();
  void setUpLater();
  ui::Task<void> appear();

  InstallerViewModel& vm_;
  MulticamSetup& setup_;
  Parts parts_;
  QWidget* full_ = nullptr;
  TextBlock* title_ = nullptr;
  TextBlock* sentence_ = nullptr;
  MulticamKey* key_ = nullptr;
  QWidget* buttonBox_ = nullptr;
  std::vector<ActionButton*> openButtons_;
  std::vector<QString> openTitles_;  // the buttons' whole titles
  LinkButton* later_ = nullptr;
  MulticamCompanion* companion_ = nullptr;
  companion::CompanionLayoutWatch* layoutWatch_ = nullptr;
  std::unique_ptr<companion::WindowLevel> level_;
  std::shared_ptr<bool> nextRunning_ = std::make_shared<bool>(false);
  bool appeared_ = false;
  bool facePending_ = false;
};

}  // namespace tovrin::installer
