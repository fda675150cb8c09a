#pragma once
// A tween on the clock: calls `step` with the eased progress about 60 times a second for
// `duration_s`, and with exactly 1 at the end time itself. The curve may be any function of
// progress (0..1): a CubicBezier, a spring's or a Qt easing curve's values. Going away, or
// cancel(), stops it without a last step.
#include <functional>
#include <memory>

#include "ui/Clock.h"
#include "ui/Curves.h"

namespace tovrin::ui {

class ClockTween {
 public:
  static constexpr double kFrame_s = 1.0 / 60.0;
  // Progress (0..1) to eased progress.
  using Curve = std::function<double(double progress)>;

  ClockTween() = default;
  ClockTween(const ClockTween&) = delete;
  ClockTween& operator=(const ClockTween&) = delete;

  // Replaces a tween still running. A duration of 0 or less steps to 1 at once.
  void start(Clock& clock, double duration_s, Curve curve,
             std::function<void(double eased)> step);
  void cancel() {
    frames_.cancel();
    end_.cancel();
  }
  bool running() const { return end_.active(); }

 private:
  ScopedTimer frames_;
  ScopedTimer end_;
};

}  // namespace tovrin::ui
