#pragma once
// The root view of a window that turns into a compact companion docked beside another program.
// A hosting window gives it a header (full layout only) and a body, and says where and under
// which title it docks; the host does the rest:
//   - the window background (Theme::backgroundGradient) under everything;
//   - header and body in a column 22 px apart, padded 36 left and right, 12 on top and 30 at the
//     bottom in the full layout; in the compact layout the header goes, the companion title bar
//     (32 px) lies over the top and the padding is 22 on every side below it;
//   - the companion layout flag (CompanionLayoutKey) on this view, so the body draws its
//     compact face;
//   - the window kept exactly as tall as the content at the layout width (the full width, 560
//     unless set, or 320 when compact) through WindowFitter: free and centred in the full
//     layout, docked at the dock's corner of the dock's screen in the compact one, re-docked on
//     refit() (call it when the dock screen may have changed);
//   - the companion transition (content and title bar fade out, layout switch, fade back in)
//     for every switch that changes the window's shape.
// Main thread only; time comes from the given clock.
#include <QMargins>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "CompanionDock.h"
#include "CompanionTransition.h"
#include "WindowFitter.h"
#include "desktop/windowSystem.h"
#include "ui/Clock.h"

class QVBoxLayout;

namespace tovrin::companion {

class CompanionTitleBar;
class ContentHeightWatcher;

class CompanionHost : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kFullWidth = 560;
  static constexpr double kCompactWidth = CompanionDock::width;
  static constexpr int kSpacing = 22;
  static constexpr QMargins kFullPadding{36, 12, 36, 30};  // left, top, right, bottom
  static constexpr int kCompactPadding = 22;

  // Where and how the compact layout docks.
  struct Dock {
    // The screen to dock on (read at every fit); none: the window's own screen, else the main.
    std::function<std::optional<desktop::Screen>()> screen;
    CompanionCorner corner = CompanionCorner::topLeft;
    // The companion title bar's title.
    QString title;
  };

  // Fits the top-level window of this view on Qt's screens.
  explicit CompanionHost(ui::Clock& clock, QWidget* parent = nullptr);
  // The same with the window and the screens the fitter works on given (tests).
  CompanionHost(ui::Clock& clock, std::unique_ptr<WindowFitter::Host> window, WindowFitter::ScreenList screens,
                QWidget* parent = nullptr);
  ~CompanionHost() override;

  // The header shown above the body in the full layout, and the body; the host takes both.
  // Replacing one deletes the one before.
  void setHeader(QWidget* header);
  void setBody(QWidget* body);
  QWidget* header() const { return header_; }
  QWidget* body() const { return body_; }

  void setDock(Dock dock);
  const Dock& dock() const { return dock_; }
  // The width of the full layout (560 unless set).
  void setFullWidth(double width);
  double fullWidth() const { return fullWidth_; }

  // Switches the layout at once, without the transition.
  void setCompact(bool on);
  // Runs the companion transition around `switchLayout` (which may change the layout, the
  // width, the body...). Returns at once.
  void transition(std::function<void()> switchLayout);
  // The transition into the compact layout; nothing when the view is compact already or a
  // transition into it is running.
  void enterCompanion();
  // The transition back into the full layout, with `atSwitch` run at the switch.
  void leaveCompanion(std::function<void()> atSwitch = {});
  // Fits the window again now (after the 0.04 s the fitter waits), for the current content,
  // layout and dock screen.
  void refit();

  bool compact() const { return compact_; }
  double layoutWidth() const { return compact_ ? kCompactWidth : fullWidth_; }
  QMargins padding() const;
  // The height the window's content area needs: the column at the layout width plus padding.
  double contentHeight() const { return contentHeight_; }

  // The column holding header and body (what fades), and the title bar (hidden in the full
  // layout).
  QWidget* content() const { return content_; }
  CompanionTitleBar* titleBar() const { return titleBar_; }
  WindowFitter& fitter() { return *fitter_; }

 signals:
  void compactChanged(bool compact);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void fit();
  void applyLayout();
  void fade(double target, double duration_s, const QEasingCurve& curve);

  ui::Clock& clock_;
  std::unique_ptr<WindowFitter> fitter_;
  Dock dock_;
  double fullWidth_ = kFullWidth;
  bool compact_ = false;
  bool entering_ = false;
  double contentHeight_ = 0;
  QVBoxLayout* layout_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  QWidget* content_ = nullptr;
  QWidget* header_ = nullptr;
  QWidget* body_ = nullptr;
  CompanionTitleBar* titleBar_ = nullptr;
  ContentHeightWatcher* watcher_ = nullptr;
  CompanionTransition::SetOpacity contentFade_;
  CompanionTransition::SetOpacity titleBarFade_;
  double opacity_ = 1;  // where the last fade was headed
};

// A titled, closable window around a CompanionHost: 560 × 400 and centred on the primary
// screen until its content is measured (x centred, the top a third of the way down), then
// shown, raised and activated. It cannot be resized or maximized once fitted. Closing it (the
// window manager's close) runs `closed`; the object owns the host.
class CompanionWindow : public QObject {
  Q_OBJECT

 public:
  static constexpr int kInitialWidth = 560;
  static constexpr int kInitialHeight = 400;

  CompanionWindow(std::unique_ptr<CompanionHost> host, const QString& title, std::function<void()> closed);
  ~CompanionWindow() override;

  CompanionHost* host() const { return host_.get(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::unique_ptr<CompanionHost> host_;
  std::function<void()> closed_;
};

}  // namespace tovrin::companion
