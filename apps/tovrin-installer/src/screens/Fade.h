#pragma once
// Fading a plain container (one without a graphics effect of its own) through an opacity
// effect. At 1 the effect is switched off: on X11 Qt paints no child that has an effect of its
// own (a primary button's glow, a status mark) inside a parent whose opacity effect is at
// exactly 1, and a container at rest then costs nothing.
class QWidget;

namespace tovrin::installer {

// Clamped to 0..1.
void setFadeOpacity(QWidget* container, double opacity);
// The container's opacity: 1 without an effect or with it switched off.
double fadeOpacity(const QWidget* container);

}  // namespace tovrin::installer
