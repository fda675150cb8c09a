#pragma once
// The update prompt's floating panel: frameless, 430 px wide, as tall as its content, above
// ordinary windows on every workspace, shown without taking the focus, out of the taskbar, and
// dragged by its background. It opens centred in the visible area of the screen under the
// pointer (else the primary screen; with no screen at all, at the origin) and, whenever the
// content's height changes, resizes around its current centre (animated). It is hidden, never
// destroyed, when the prompt moves on.
//
// Rounded corners need a compositing manager for their transparency; without one the window
// is cut to the rounded shape instead, so no dark corners show.
#include "UpdateModel.h"
#include "UpdateView.h"
#include "desktop/windowSystem.h"
#include "ui/Clock.h"

#include <QPoint>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace tovrin {

namespace ui {
class ClockTween;
}

class UpdatePanel : public QObject {
  Q_OBJECT
 public:
  using ScreenList = std::function<std::vector<desktop::Screen>()>;
  using PointerPosition = std::function<QPoint()>;

  static constexpr double resize_s = 0.2;

  // Creates, sizes, places and shows the panel. Screens and pointer default to Qt's.
  explicit UpdatePanel(UpdateModel& model, ui::Clock& clock = ui::systemClock(),
                       ScreenList screens = {}, PointerPosition pointer = {});
  ~UpdatePanel() override;

  QWidget* panel() const { return panel_.get(); }
  UpdateView* view() const { return view_; }
  void hide();

  // Where a panel of `height` opens: centred in the visible area of the first screen whose
  // frame holds `pointer`, else of the first screen (the primary), else at the origin.
  static QRect initialFrame(int height, const std::vector<desktop::Screen>& screens, QPoint pointer);
  // The frame `fit` moves to for a content height, around the centre of `current`; nothing when
  // the height is not above 0 or the frame would not change.
  static std::optional<QRect> fitFrame(double height, const QRect& current);

 private:
  void fit(int height);
  void applyShape();

  std::unique_ptr<QWidget> panel_;
  UpdateView* view_ = nullptr;
  ui::Clock& clock_;
  std::unique_ptr<ui::ClockTween> tween_;
  ui::ScopedTimer pendingFit_;
  bool translucent_ = false;
};

}  // namespace tovrin
