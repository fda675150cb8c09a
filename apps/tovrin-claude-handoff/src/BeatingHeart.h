#pragma once
// The plugin archive shown as a heart that beats like a pulse: a strong beat, a weaker one,
// then rest, 1.51 s in all. `scale(at)` is the pulse as a closed-form curve (smoothstep between
// the beat table's scales); the on-screen heart and the drag frames both use it, so they agree
// at every moment.
//
// The glyph is a filled heart 54 px tall in orchid with a soft orchid glow (55 %, radius 14),
// drawn from a path and a glow image blurred once.
//
// The widget repaints at 60 Hz from the clock only while it is shown.
#include <QWidget>

#include <array>

#include "ui/Clock.h"

namespace tovrin::handoff {

class BeatingHeart : public QWidget {
  Q_OBJECT

 public:
  struct Segment {
    double scale;
    double duration_s;
  };
  static const std::array<Segment, 5> beat;

  static constexpr double kGlyphSize = 54;    // the heart's height at scale 1
  static constexpr double kGlowRadius = 14;
  static constexpr double kGlowOpacity = 0.55;
  static constexpr double kRepaintInterval_s = 1.0 / 60;
  // The box the heart takes in a layout (the glyph's own size, without the glow).
  static QSizeF glyphBox() { return {60, 54}; }

  // 1.51 s: the sum of the table's durations.
  static double period_s();
  // The scale at time t (seconds) of the repeating pulse.
  static double scale(double t_s);

  // The heart outline, `height` tall, centred on (0, 0).
  static QPainterPath heartPath(double height);
  // Draws the glyph (glow and heart) at `scale`, centred on `center`.
  static void paintGlyph(QPainter& painter, QPointF center, double scale);

  explicit BeatingHeart(ui::Clock& clock, QWidget* parent = nullptr);
  QSize sizeHint() const override;

  // The scale shown now.
  double currentScale() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  ui::Clock& clock_;
  double start_s_;
  ui::ScopedTimer repaint_;
};

}  // namespace tovrin::handoff
