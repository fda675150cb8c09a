#pragma once
// The screen that ends an install or an update when Claude Desktop is one of the user's agents.
//
// Intro (full layout): "One More Step", the occasion's message, the beating heart and "Open
// Claude Plugins" (Return). Companion layout (the companion layout flag of the nearest ancestor
// carrying one, which the host sets once the hand-off's `companion` is on, or set directly): the heart well, the route to Claude's upload window (two variants, after
// `claudePluginsOpened`), and a footer with "Can't drag the heart? Show the file in Finder"
// (with an archive) and, once that was used, a secondary finish button; after an accepted drop
// on Claude the finishing block ("Now click Upload, then Continue in Claude." and the finish
// button on Return) replaces route and footer.
//
// The glow around Claude's window and the tracker behind it run exactly while the companion is
// on and the Finder was not chosen (watched on every change and once when first shown; hiding
// the screen turns both off). An accepted drop switches the glow to its finishing look. The
// host window floats until the Finder is chosen and shows on every workspace while the glow
// runs. finish() fades the glow out and then calls `finished` (at once when the glow is off).
// Main thread only.
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include "WindowLevel.h"
#include "ui/PlainTextLabel.h"
#include "ui/Clock.h"

class QShortcut;
class QVBoxLayout;

namespace tovrin {
class ActionButton;
class LinkButton;
}
namespace tovrin::glow {
class GlowOverlay;
}
namespace tovrin::companion {
class CompanionContext;
class MenuSteps;
}

namespace tovrin::handoff {

class BeatingHeart;
class ClaudeHandoff;
class HeartWell;

class ClaudeDesktopFinish : public QWidget {
  Q_OBJECT

 public:
  enum class Occasion { install, update };

  // What the screen draws with. Default: a real glow and the level of this widget's window.
  struct Parts {
    std::unique_ptr<glow::GlowOverlay> glow;
    std::shared_ptr<companion::WindowLevel::Host> levelHost;
  };

  ClaudeDesktopFinish(ClaudeHandoff& handoff, Occasion occasion, std::function<void()> finished,
                      QWidget* parent = nullptr);
  ClaudeDesktopFinish(ClaudeHandoff& handoff, Occasion occasion, std::function<void()> finished, Parts parts,
                      QWidget* parent = nullptr);
  ~ClaudeDesktopFinish() override;

  // The host's companion flag: false draws the intro, true the companion layout. Set by the
  // nearest ancestor's companion layout flag whenever that changes.
  void setCompanionLayout(bool on);
  bool companionLayout() const { return compact_; }

  bool dropped() const { return dropped_; }
  bool handedToFinder() const { return handedToFinder_; }
  void setDropped(bool on);
  void showInFinder();
  void finish();

  // Texts of an occasion.
  static QString introMessage(Occasion occasion);
  static QString finishTitle(Occasion occasion);
  static QString restartLine(Occasion occasion);  // empty for install

  // The window hints asked for now.
  bool floating() const { return !handedToFinder_; }
  bool everySpace() const;
  bool glowWanted() const;

  // Parts, for the host and tests.
  glow::GlowOverlay& glow() { return *glow_; }
  HeartWell* well() const { return well_; }
  QWidget* intro() const { return intro_; }
  QWidget* companionPage() const { return companionPage_; }
  QWidget* routeBlock() const { return route_; }
  QWidget* finishingBlock() const { return finishing_; }
  ui::PlainTextLabel* routeHeading() const { return routeHeading_; }
  ui::PlainTextLabel* routeHint() const { return routeHint_; }
  companion::MenuSteps* routeSteps() const { return steps_; }
  ActionButton* openButton() const { return openButton_; }
  ActionButton* secondaryFinishButton() const { return secondaryFinish_; }
  ActionButton* finishButton() const { return finishButton_; }
  LinkButton* finderLink() const { return finderLink_; }

 signals:
  void stateChanged();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void followCompanionContext();
  void build();
  void refresh();
  void rebuildRoute();
  void updateGlowWatch();
  void returnPressed();

  ClaudeHandoff& handoff_;
  Occasion occasion_;
  std::function<void()> finished_;
  std::unique_ptr<glow::GlowOverlay> glow_;
  std::unique_ptr<companion::WindowLevel> level_;
  bool compact_ = false;
  bool dropped_ = false;
  bool handedToFinder_ = false;
  int glowWatch_ = -1;  // last value acted on; -1 before the first showing
  bool routePluginsOpened_ = false;
  QPointer<companion::CompanionContext> context_;
  QMetaObject::Connection contextConnection_;

  QWidget* intro_ = nullptr;
  BeatingHeart* heart_ = nullptr;
  ActionButton* openButton_ = nullptr;
  QWidget* companionPage_ = nullptr;
  HeartWell* well_ = nullptr;
  QWidget* route_ = nullptr;
  QVBoxLayout* routeLayout_ = nullptr;
  ui::PlainTextLabel* routeHeading_ = nullptr;
  companion::MenuSteps* steps_ = nullptr;
  ui::PlainTextLabel* routeHint_ = nullptr;
  QWidget* footer_ = nullptr;
  QWidget* secondaryRow_ = nullptr;
  ActionButton* secondaryFinish_ = nullptr;
  QWidget* finderRow_ = nullptr;
  LinkButton* finderLink_ = nullptr;
  QWidget* finishing_ = nullptr;
  ActionButton* finishButton_ = nullptr;
  QShortcut* returnKey_ = nullptr;
};

}  // namespace tovrin::handoff
