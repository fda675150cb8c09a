#pragma once
// The fade used when a window switches between its full and its companion layout: the content
// fades out (ease-out, 0.14 s), the layout switches at 0.14 s, and 0.45 s later the content fades
// back in (ease-in, 0.28 s): invisible from 0.14 s to 0.59 s, fully back at 0.87 s. Runs are
// never cancelled or merged: a second run during the first runs its own sequence alongside.
#include <QEasingCurve>

#include <functional>

class QWidget;

namespace tovrin::ui {
class Clock;
}

namespace tovrin::companion {

class CompanionTransition {
 public:
  CompanionTransition() = delete;

  // Asked to move the content's opacity to `target` (0..1) over `duration_s` along `curve`.
  using SetOpacity = std::function<void(double target, double duration_s, const QEasingCurve& curve)>;
  using SwitchLayout = std::function<void()>;

  static constexpr double kFadeOut_s = 0.14;
  static constexpr double kHold_s = 0.45;
  static constexpr double kFadeIn_s = 0.28;

  // Starts the sequence and returns at once; both callbacks run on the main thread.
  static void run(SetOpacity setOpacity, SwitchLayout switchLayout);
  static void run(ui::Clock& clock, SetOpacity setOpacity, SwitchLayout switchLayout);

  // A SetOpacity that fades `content` through an opacity effect on `clock`; does nothing once
  // `content` is gone. A newer fade replaces one still running. The effect is there only while
  // the content is not fully opaque (a fade that ends at 1 takes it away).
  static SetOpacity fadeContent(QWidget* content, ui::Clock& clock);

  // The curves of the two fades: ease-out (0, 0, 0.58, 1) and ease-in (0.42, 0, 1, 1).
  static QEasingCurve easeOut();
  static QEasingCurve easeIn();
};

}  // namespace tovrin::companion
