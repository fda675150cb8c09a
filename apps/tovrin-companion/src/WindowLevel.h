#pragma once
// Holds a window at a stacking level and on every workspace while it lives.
//   floating and aboveDialogs -> level 10 (above other programs' modal dialogs)
//   floating alone            -> level 3 (floating)
//   not floating              -> level 0 (normal); aboveDialogs alone does nothing
//   everySpace                -> behaviour 0x101 (every workspace), else 0
// Each update is applied after the current event is handled, never inside the call. When the
// WindowLevel goes away it puts the window back at level 0 with no behaviour, again after the
// current event, and brings it to the front, but only while the window is still shown: a window
// that was hidden or closed meanwhile stays hidden.
#include <QObject>
#include <QPointer>

#include <memory>

#include "ui/Clock.h"

class QWidget;

namespace tovrin::companion {

class WindowLevel : public QObject {
  Q_OBJECT
 public:
  static constexpr int kNormalLevel = 0;
  static constexpr int kFloatingLevel = 3;
  static constexpr int kAboveDialogsLevel = 10;  // above the modal-panel level 8
  static constexpr unsigned kEverySpace = 0x101;
  static constexpr unsigned kNoBehaviour = 0;

  // The window a WindowLevel works on. The real one wraps a QWidget's top-level window.
  class Host {
   public:
    virtual ~Host() = default;
    virtual bool exists() const = 0;
    virtual bool visible() const = 0;
    virtual void setLevel(int level) = 0;
    virtual void setBehaviour(unsigned behaviour) = 0;
    // Shows and raises the window without activating it.
    virtual void orderFrontRegardless() = 0;
  };

  static int levelFor(bool floating, bool aboveDialogs);
  static unsigned behaviourFor(bool everySpace) { return everySpace ? kEverySpace : kNoBehaviour; }

  // On `view`'s top-level window and the system clock.
  WindowLevel(QWidget* view, bool floating, bool everySpace, bool aboveDialogs);
  WindowLevel(std::shared_ptr<Host> host, ui::Clock& clock, bool floating, bool everySpace,
              bool aboveDialogs);
  ~WindowLevel() override;

  void update(bool floating, bool everySpace, bool aboveDialogs);

 private:
  std::shared_ptr<Host> host_;
  ui::Clock& clock_;
  ui::ScopedTimer apply_;
};

// The host on a real widget: levels and workspaces through the window manager's hints.
class WidgetLevelHost : public WindowLevel::Host {
 public:
  explicit WidgetLevelHost(QWidget* view) : view_(view) {}
  bool exists() const override;
  bool visible() const override;
  void setLevel(int level) override;
  void setBehaviour(unsigned behaviour) override;
  void orderFrontRegardless() override;

 private:
  QWidget* window() const;
  QPointer<QWidget> view_;
};

}  // namespace tovrin::companion
