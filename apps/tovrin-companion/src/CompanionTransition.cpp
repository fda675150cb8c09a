/*
 * Runs the sequence as two nested one-shot timers on the clock: the first switches the layout once
 * the fade-out time has passed, the second starts the fade-in. Opacity and layout are reached only
 * through the callbacks, either of which may be empty. The clock is captured by reference, so it
 * must outlive the run.
 */
#include "CompanionTransition.h"

#include <QPointer>

#include "ui/Clock.h"
#include "ui/Curves.h"
#include "ui/Fade.h"

namespace tovrin::companion {

QEasingCurve CompanionTransition::easeOut() { return ui::kEaseOut.easingCurve(); }
QEasingCurve CompanionTransition::easeIn() { return ui::kEaseIn.easingCurve(); }

void CompanionTransition::run(SetOpacity setOpacity, SwitchLayout switchLayout) {
  run(ui::systemClock(), std::move(setOpacity), std::move(switchLayout));
}

void CompanionTransition::run(ui::Clock& clock, SetOpacity setOpacity, SwitchLayout switchLayout) {
  if (setOpacity) setOpacity(0.0, kFadeOut_s, easeOut());
  // The handles are dropped on purpose: a run is never cancelled.
  clock.schedule(kFadeOut_s, [&clock, setOpacity, switchLayout] {
    if (switchLayout) switchLayout();
    // Scheduled only after the switch has returned, so the fade-in cannot start before the new
    // layout is in place.
    clock.schedule(kHold_s, [setOpacity] {
      if (setOpacity) setOpacity(1.0, kFadeIn_s, easeIn());
    });
  });
}

CompanionTransition::SetOpacity CompanionTransition::fadeContent(QWidget* content, ui::Clock& clock) {
  // The QPointer turns null when the Fade is destroyed, so the returned function may outlive it.
  QPointer<ui::Fade> fade(new ui::Fade(content));
  return [fade, &clock](double target, double duration_s, const QEasingCurve& curve) {
    if (fade) fade->to(clock, target, duration_s, [curve](double t) { return curve.valueForProgress(t); });
  };
}

}  // namespace tovrin::companion
