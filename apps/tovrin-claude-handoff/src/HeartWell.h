#pragma once
// The small well of the finish screen that holds the plugin archive as a beating heart. The
// user picks the heart up (a real file drag, HeartDragSource) and drops it on Claude Desktop's
// upload window; the well decides whether the drop landed in Claude and otherwise flies the
// heart home.
//
// The decision, at the end of every drag: when Claude's tracker says the front-most window
// under the release point (ignoring this program's own windows) is Claude's, Claude Desktop is
// brought to the front whether or not the drop was taken, and a taken drop calls
// onDroppedInClaude once; anything else (another window, the desktop, Claude not running,
// Claude refusing) flies the heart home: it shows at once where it was released and springs
// back into the well. A drop taken by another program is not a hand-over.
//
// Look: a dark floor with an inner shadow, an accent tint while hovered, a dashed border
// (7 on, 6 off) that creeps while waiting and settles once dropped; the heart (0.9 pressed,
// 1.06 hovered), and the caption "Drag into Claude" / "Added to Claude". The well never changes
// `dropped` itself: the host does, inside onDroppedInClaude. Animations run on the clock while
// the well is shown. Main thread only.
#include <QImage>
#include <QPainterPath>
#include <QPolygonF>
#include <QWidget>

#include <functional>
#include <optional>

#include "ui/Clock.h"

namespace tovrin::glow {
class AppWindowTracker;
}
namespace tovrin::desktop {
class Workspace;
}

namespace tovrin::handoff {

class HeartDragSource;

class HeartWell : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kDashOn = 7, kDashOff = 6;
  static constexpr double kMarch_s = 1.4;
  static constexpr double kSettle_s = 0.3;
  static constexpr double kSpacing = 12;
  static constexpr double kCaptionSize = 11.5;
  static constexpr double kTick_s = 1.0 / 30;  // as the drag frames: smooth, half the paints

  // `file`: local path of the archive (none: the heart cannot be dragged). `workspace` brings
  // Claude Desktop to the front.
  HeartWell(std::optional<QString> file, bool dropped, QSizeF size, glow::AppWindowTracker& claudeWindow,
            std::function<void()> onDroppedInClaude, desktop::Workspace& workspace, ui::Clock& clock,
            QWidget* parent = nullptr);
  ~HeartWell() override;

  void setFile(std::optional<QString> file);
  void setDropped(bool dropped);
  bool dropped() const { return dropped_; }
  const std::optional<QString>& file() const { return file_; }

  // The end of a drag: the release point in root coordinates, its displacement from the pick-up
  // point, and whether a target took the drop.
  void putDown(QPointF point, QSizeF displacement, bool accepted);

  // State, for the host and tests.
  bool hovering() const { return hovering_; }
  bool pressed() const { return pressed_; }
  bool draggingHeart() const { return dragging_; }
  QPointF heartCenter() const { return heartCenter_; }
  QSizeF homeOffset() const;  // now
  double dashPhase() const;   // now
  double heartScale() const;  // hover/press scale now
  QString caption() const;
  HeartDragSource* dragSource() const { return source_; }
  double cornerRadius() const { return 0.23 * size_.width(); }
  QColor edgeColor() const;

  QSize sizeHint() const override { return size_.toSize(); }

  // The dashed part (7 on, 6 off, shifted by `phase`) of a closed outline, as open subpaths.
  static QPainterPath dashes(const QPolygonF& outline, double phase);

  // Hover and press as the drag source reports them.
  void setHovering(bool on);
  void setPressed(bool on);
  void pickUp();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 signals:
  // After each put-down: where, whether a target took it, whether that was Claude's window.
  void putDownHandled(QPointF point, bool accepted, bool overClaude);

 private:
  void rebuildSource();
  void layoutHeart();
  void flyHome(QSizeF from);

  std::optional<QString> file_;
  bool dropped_;
  QSizeF size_;
  glow::AppWindowTracker& claudeWindow_;
  std::function<void()> onDroppedInClaude_;
  desktop::Workspace& workspace_;
  ui::Clock& clock_;
  HeartDragSource* source_ = nullptr;

  bool hovering_ = false, pressed_ = false, dragging_ = false;
  QPointF heartCenter_;
  double start_s_;
  // Scale animation: from `scaleFrom_` at `scaleStart_` toward the target of hover/press.
  double scaleFrom_ = 1, scaleStart_ = -1e9;
  bool scaleSpring_ = false;
  // Fly home: the offset at `homeStart_`, springing to zero.
  QSizeF homeFrom_;
  double homeStart_ = -1e9;
  bool homePending_ = false;
  // Dashes: marching since `dashStart_`, or settling from `dashFrom_` since `dashStart_`.
  double dashStart_;
  double dashFrom_ = 0;
  // The badge's entrance.
  double droppedAt_ = -1e9;
  ui::ScopedTimer tick_, homeTimer_;
  QImage floor_;       // floor and inner shadow, kept between frames
  QPolygonF outline_;  // the border's centre line, flattened once
};

}  // namespace tovrin::handoff
