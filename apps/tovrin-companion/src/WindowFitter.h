#pragma once
// Sizes a window to its content's height and places it: docked at a top corner of a screen, or
// free. Every update() restarts a 0.04 s wait, so a burst of updates gives one fit with the last
// values. A fit:
//   - does nothing while there is no window or the content height is not above 0;
//   - makes the window non-resizable (a fixed size, which also takes its maximize action away);
//   - sizes its content area `width` wide and contentHeight tall: the frame is that plus the
//     window manager's title bar and borders (ceil(contentHeight + title bar) tall);
//   - docked: 20 px inside the top and the chosen side of the visible area of the dock screen,
//     else the window's screen, else the main screen;
//     leaving the dock: centred in the visible area of the window's (or the main) screen;
//     otherwise: keeps its top edge and horizontal centre, moved up or down only as far as
//     needed to stay in that visible area (the top wins when the window is too tall);
//   - the first fit sets the frame at once (and centres a free window: x centred, top at a
//     third of the free height); later fits animate (ease-in-ease-out, 0.5 s when docked or
//     leaving the dock, else 0.35 s) and only when an edge or size differs by more than 0.5;
//   - while a move it started is under way, a fit works from the frame that move ends at, not
//     from where the window happens to be on the way (so content that settles while the window
//     leaves the dock still ends centred).
//
// Coordinates are global top-left logical pixels. Frames include the window manager's title
// bar. All on the main thread; time comes from the given clock.
#include <QObject>
#include <QPointer>
#include <QRectF>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/ClockTween.h"
#include "CompanionDock.h"
#include "desktop/windowSystem.h"
#include "ui/Clock.h"

class QWidget;

namespace tovrin::companion {

// Carries the content height up to the window: reports combine by keeping the larger value.
struct ContentHeightKey {
  static constexpr double defaultValue = 0;
  static void reduce(double& value, double next) { value = std::max(value, next); }
  // The combined value of `reports` (defaultValue when there are none).
  static double combine(const std::vector<double>& reports);
};

// Reports the height a set of content widgets needs at their current width (heightForWidth, else
// sizeHint), combined with ContentHeightKey, whenever one of them asks for a new layout or is
// resized.
class ContentHeightWatcher : public QObject {
  Q_OBJECT
 public:
  explicit ContentHeightWatcher(QObject* parent = nullptr) : QObject(parent) {}
  void watch(QWidget* content);
  double height() const;

 signals:
  void heightChanged(double height);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::vector<QPointer<QWidget>> contents_;
  double last_ = -1;
};

class WindowFitter : public QObject {
  Q_OBJECT
 public:
  // The window a fit works on. The real one wraps a top-level QWidget.
  class Host {
   public:
    virtual ~Host() = default;
    // False when there is no window (yet, or any more).
    virtual bool exists() const = 0;
    // The frame, title bar included.
    virtual QRectF frame() const = 0;
    // Frame height minus content height (0 for a frameless window or without a window manager).
    virtual double titleBarHeight() const = 0;
    // Frame width minus content width: the window manager's side borders (0 when it draws none).
    virtual double sideBorders() const { return 0; }
    // No resizing by the user, no maximizing.
    virtual void makeFixed() = 0;
    virtual void setFrame(const QRectF& frame) = 0;
    // Moves the frame to `target` over `duration_s` (ease-in-ease-out), replacing a running move.
    virtual void animateFrame(const QRectF& target, double duration_s) = 0;
  };
  using ScreenList = std::function<std::vector<desktop::Screen>()>;

  static constexpr double kDebounce_s = 0.04;
  static constexpr double kDockMove_s = 0.5;
  static constexpr double kResize_s = 0.35;
  static constexpr double kThreshold = 0.5;

  // Fits `view`'s top-level window, on Qt's screens and the system clock.
  explicit WindowFitter(QWidget* view);
  WindowFitter(std::unique_ptr<Host> host, ScreenList screens, ui::Clock& clock,
               QObject* parent = nullptr);
  ~WindowFitter() override;

  void update(double contentHeight, double width, bool docked,
              std::optional<desktop::Screen> dockScreen, CompanionCorner corner);

  // The state kept between fits.
  bool placed() const { return placed_; }
  bool docked() const { return docked_; }
  bool pending() const { return pending_.active(); }

  // Qt's screens as the window system's screens (primary first).
  static std::vector<desktop::Screen> qtScreens();
  // Where the platform centres a window of `size` on `visibleArea`: horizontally centred, the
  // top a third of the way down the free height.
  static QRectF centred(QSizeF size, const QRectF& visibleArea);

 private:
  void fit(double contentHeight, double width, bool docked,
           const std::optional<desktop::Screen>& dockScreen, CompanionCorner corner);
  std::optional<desktop::Screen> screenOf(const QRectF& frame,
                                          const std::vector<desktop::Screen>& screens) const;

  std::unique_ptr<Host> host_;
  ScreenList screens_;
  ui::Clock& clock_;
  bool placed_ = false;
  bool docked_ = false;
  ui::ScopedTimer pending_;
  std::optional<QRectF> moveTarget_;  // the frame the last move goes to
  double moveEnds_ = 0;               // and when it gets there (clock time)
};

// The host on a real top-level widget: frame moves and sizes through Qt, the animation on the
// clock keeps the size fixed at every step.
class WidgetFitterHost : public WindowFitter::Host {
 public:
  // Works on `view`'s top-level window, looked up at every call.
  WidgetFitterHost(QWidget* view, ui::Clock& clock) : view_(view), clock_(clock) {}
  bool exists() const override { return !view_.isNull(); }
  QRectF frame() const override;
  double titleBarHeight() const override;
  double sideBorders() const override;
  void makeFixed() override;
  void setFrame(const QRectF& frame) override;
  void animateFrame(const QRectF& target, double duration_s) override;

 private:
  QWidget* window() const;

  QPointer<QWidget> view_;
  ui::Clock& clock_;
  ui::ClockTween tween_;
};

}  // namespace tovrin::companion
