#pragma once
// The running update: the phase label with the percentage at the right, a 6 px bar whose
// lavender fill follows the clamped fraction with a spring (response 0.5 s, damping 0.8), and,
// only while both byte counts are known, "<received> of <total>" below. Ignores the mouse. The
// spring runs as a tween on the clock until it has settled (within 1e-4 of its target).
#include "UpdateModel.h"
#include "ui/Clock.h"
#include "ui/ClockTween.h"
#include "ui/Spring.h"

#include <QWidget>

namespace tovrin {

class ProgressBar : public QWidget {
  Q_OBJECT
 public:
  explicit ProgressBar(const UpdateProgress& progress, ui::Clock& clock = ui::systemClock(),
                       QWidget* parent = nullptr);

  void setProgress(const UpdateProgress& progress);
  const UpdateProgress& progress() const { return progress_; }
  // The fill's share of the bar as drawn now (moves toward the clamped fraction).
  double shownFraction() const { return shown_.value; }

  static constexpr int barHeight = 6;
  // Geometry for tests: the bar's rectangle and the byte line's, in widget coordinates.
  QRectF barRect() const;
  QString percentText() const;
  std::optional<QString> byteText() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  UpdateProgress progress_;
  ui::Clock& clock_;
  ui::Spring spring_{0.5, 0.8};
  ui::SpringState shown_;      // the fill as drawn
  double target_ = 0;
  ui::ClockTween fill_;
};

}  // namespace tovrin
