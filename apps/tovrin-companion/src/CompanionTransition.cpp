#include "CompanionTransition.h"

#include "ui/ClockTween.h"

#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "ui/Clock.h"
#include "ui/Curves.h"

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
    clock.schedule(kHold_s, [setOpacity] {
      if (setOpacity) setOpacity(1.0, kFadeIn_s, easeIn());
    });
  });
}

namespace {

// One content widget's fade: its opacity effect and the tween moving it. A child of the content,
// so it lives as long as the content does, however long the caller keeps the setter. The effect
// exists only while the content is not fully opaque: a fade that ends at 1 removes it, so the
// content draws directly again (and effects inside it draw as they should).
class Fade : public QObject {
 public:
  explicit Fade(QWidget* content) : QObject(content), content_(content) {}

  void to(ui::Clock& clock, double target, double duration_s, const QEasingCurve& curve) {
    if (!effect_) {
      effect_ = new QGraphicsOpacityEffect(content_);
      effect_->setOpacity(1.0);
      content_->setGraphicsEffect(effect_);
    }
    const double from = effect_->opacity();
    // A linear clock curve: the shape comes from `curve`.
    tween_.start(clock, duration_s, ui::CubicBezier{0, 0, 1, 1}, [this, from, target, curve](double t) {
      if (!effect_) return;
      const double eased = t >= 1.0 ? 1.0 : curve.valueForProgress(t);
      effect_->setOpacity(from + (target - from) * eased);
      if (t >= 1.0 && target >= 1.0) content_->setGraphicsEffect(nullptr);  // deletes the effect
    });
  }

 private:
  QWidget* content_;
  QPointer<QGraphicsOpacityEffect> effect_;
  ui::ClockTween tween_;
};

}  // namespace

CompanionTransition::SetOpacity CompanionTransition::fadeContent(QWidget* content, ui::Clock& clock) {
  QPointer<Fade> fade(new Fade(content));
  return [fade, &clock](double target, double duration_s, const QEasingCurve& curve) {
    if (fade) fade->to(clock, target, duration_s, curve);
  };
}

}  // namespace tovrin::companion
