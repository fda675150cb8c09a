/*
 * Sets and reads a widget's opacity through one QGraphicsOpacityEffect, which is created at the
 * first value below 1 and then kept, switched on or off as the value changes.
 */
#include "screens/Fade.h"

#include <QGraphicsOpacityEffect>
#include <QWidget>

#include <algorithm>

namespace tovrin::installer {

void setFadeOpacity(QWidget* container, double opacity) {
  opacity = std::clamp(opacity, 0.0, 1.0);
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(container->graphicsEffect());
  if (!effect) {
    if (container->graphicsEffect() || opacity >= 1) return;  // never replace another effect
    effect = new QGraphicsOpacityEffect(container);
    container->setGraphicsEffect(effect);
  }
  // A value of 1.2 arrives here as 1, which switches an existing effect off.
  effect->setOpacity(opacity);
  effect->setEnabled(opacity < 1);
}

double fadeOpacity(const QWidget* container) {
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(container->graphicsEffect());
  return effect && effect->isEnabled() ? effect->opacity() : 1.0;
}

}  // namespace tovrin::installer
