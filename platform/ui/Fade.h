#pragma once
// Fading a widget through an opacity effect. The effect is there only while the widget is not
// fully opaque: at 1 it is taken away, so the widget draws directly again and a container at
// rest costs nothing (on X11 Qt paints no child that has an effect of its own, such as a
// button's glow or a status mark, inside a parent whose opacity effect is at exactly 1). A
// widget that carries another graphics effect is left alone.
#include <QObject>
#include <QPointer>

#include "ui/ClockTween.h"

class QWidget;

namespace tovrin::ui {

class Clock;

// Sets the opacity, clamped to 0..1.
void setFadeOpacity(QWidget* widget, double opacity);
// The widget's opacity: 1 without an opacity effect.
double fadeOpacity(const QWidget* widget);

// One widget's fade on a clock: moves its opacity from where it stands to a target over a
// duration along any curve, through setFadeOpacity. A child of the widget, so it lives as long
// as the widget does. A newer fade replaces one still running.
class Fade : public QObject {
 public:
  explicit Fade(QWidget* widget);

  void to(Clock& clock, double target, double duration_s, ClockTween::Curve curve);
  void cancel() { tween_.cancel(); }
  bool running() const { return tween_.running(); }

 private:
  QWidget* widget_;
  ClockTween tween_;
};

}  // namespace tovrin::ui
