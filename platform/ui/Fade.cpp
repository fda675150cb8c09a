#include "ui/Fade.h"

#include <QGraphicsOpacityEffect>
#include <QWidget>

#include <algorithm>

namespace tovrin::ui {

namespace {

// The widget's opacity effect, made at `opacity` when it has none and no other effect.
QGraphicsOpacityEffect* opacityEffect(QWidget* widget, double opacity) {
  if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect())) return effect;
  if (widget->graphicsEffect()) return nullptr;  // never replace another effect
  auto* effect = new QGraphicsOpacityEffect(widget);
  effect->setOpacity(opacity);
  widget->setGraphicsEffect(effect);
  return effect;
}

}  // namespace

void setFadeOpacity(QWidget* widget, double opacity) {
  opacity = std::clamp(opacity, 0.0, 1.0);
  if (opacity >= 1) {
    if (qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect()))
      widget->setGraphicsEffect(nullptr);  // deletes the effect
    return;
  }
  if (auto* effect = opacityEffect(widget, opacity)) effect->setOpacity(opacity);
}

double fadeOpacity(const QWidget* widget) {
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
  return effect ? effect->opacity() : 1.0;
}

Fade::Fade(QWidget* widget) : QObject(widget), widget_(widget) {}

void Fade::to(Clock& clock, double target, double duration_s, ClockTween::Curve curve) {
  const double from = fadeOpacity(widget_);
  // The effect is there from the start of the fade, at the opacity it starts from.
  if (from < 1 || target < 1) opacityEffect(widget_, from);
  tween_.start(clock, duration_s, std::move(curve), [this, from, target](double eased) {
    setFadeOpacity(widget_, from + (target - from) * eased);
  });
}

}  // namespace tovrin::ui
