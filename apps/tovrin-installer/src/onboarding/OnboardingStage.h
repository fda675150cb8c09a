#pragma once
// The illustration's frame on the onboarding screen: it turns the clock into the script time t
// (looping every 24.9 s from when it first appeared, or frozen at 21.8 s with reduced motion),
// lays the chat, the bridge and the editor mock side by side, and repaints up to 60 times a
// second while it is shown. Only `start` is kept; every frame is painted from t alone.
//
// Reduced motion is a setting of ours (Linux desktops have no common one), off unless set; with
// it on, no timer runs. To assistive technology the stage is one element with a long label.
#include <QRectF>
#include <QWidget>

#include "PaintCache.h"
#include "ui/Clock.h"

namespace tovrin::installer {

class OnboardingStage : public QWidget {
  Q_OBJECT
 public:
  explicit OnboardingStage(ui::Clock& clock, QWidget* parent = nullptr);

  static constexpr double kPanelHeight = 290;
  static constexpr double kPadding = 14;
  static constexpr double kChatWidth = 248;
  static constexpr double kBridgeWidth = 34;
  static constexpr double kRadius = 22;
  static constexpr double kFrameInterval_s = 1.0 / 60;

  // t for `elapsed_s` since the stage appeared: 21.8 with reduced motion, else the floating-point
  // remainder of elapsed_s by 24.9 (negative when the clock ran backwards).
  static double scriptTime(double elapsed_s, bool reduceMotion);
  // t now.
  double scriptTime() const;

  void setReduceMotion(bool on);
  bool reduceMotion() const { return reduceMotion_; }
  // True while the repaint timer runs.
  bool ticking() const { return ticker_.active(); }

  // Where the panels lie in a stage drawn in `stage`.
  static QRectF chatRect(const QRectF& stage);
  static QRectF bridgeRect(const QRectF& stage);
  static QRectF premiereRect(const QRectF& stage);
  // One frame of the whole stage in `stage` (its 318 pt height, any width above 282 + 28):
  // background, outline and the three panels at t.
  static void paint(QPainter& painter, const QRectF& stage, double t, bool reduceMotion, PaintCache& cache);
  // The stage's shadow (accent at 45 %, radius 30, 18 pt down), which reaches beyond the stage:
  // its parent paints it behind it.
  static void paintShadow(QPainter& painter, const QRectF& stage, PaintCache& cache);
  // The accessibility label.
  static QString description();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  PaintCache& cache() { return cache_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void updateTicking();

  ui::Clock& clock_;
  double start_ = -1;  // clock time of the first appearance; negative until then
  bool started_ = false;
  bool reduceMotion_ = false;
  ui::ScopedTimer ticker_;
  PaintCache cache_;
};

}  // namespace tovrin::installer
