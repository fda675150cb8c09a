#pragma once
// A value carried by a damped spring on the clock, the way views animate a change: the
// value moves from where it is (keeping its speed when a new target comes mid-way) toward the
// target, `step` is called with it about 60 times a second, and once it has settled `step` gets
// the target exactly and `done` runs. An underdamped spring overshoots a little: callers clamp
// what cannot go beyond its range (an opacity, a scale that may not pass 1).
//
// `step` must not destroy the tween; `done` may.
#include <functional>

#include "ui/Clock.h"
#include "ui/Spring.h"

namespace tovrin::ui {

class SpringTween {
 public:
  static constexpr double kFrame_s = 1.0 / 60.0;
  static constexpr double kSettled = 1e-3;  // distance and speed below which it stops

  SpringTween(Clock& clock, Spring spring, double value = 0);
  SpringTween(const SpringTween&) = delete;
  SpringTween& operator=(const SpringTween&) = delete;

  // Starts (or redirects) the motion toward `target`. `step` and `done` replace earlier ones.
  void animateTo(double target, std::function<void(double value)> step, std::function<void()> done = {});
  // Stops where it is and puts the value at `value` (no step is called).
  void jumpTo(double value);

  double value() const { return value_; }
  double target() const { return target_; }
  bool running() const { return timer_.active(); }

 private:
  void tick();

  Clock& clock_;
  Spring spring_;
  double value_;
  double velocity_ = 0;
  double target_;
  double startTime_ = 0;
  SpringState start_;
  std::function<void(double)> step_;
  std::function<void()> done_;
  ScopedTimer timer_;
};

}  // namespace tovrin::ui
