/*
 * Evaluates the spring on each tick from the state and time saved at the last start, not by adding
 * up steps, so a late frame does not alter the motion.
 */
#include "ui/SpringTween.h"

namespace tovrin::ui {

SpringTween::SpringTween(Clock& clock, Spring spring, double value)
    : clock_(clock), spring_(spring), value_(value), target_(value) {}

void SpringTween::animateTo(double target, std::function<void(double)> step, std::function<void()> done) {
  target_ = target;
  step_ = std::move(step);
  done_ = std::move(done);
  // Taking over the current velocity keeps a redirected motion smooth.
  start_ = {value_, velocity_};
  startTime_ = clock_.now();
  if (!timer_.active()) timer_ = clock_.scheduleRepeating(kFrame_s, [this] { tick(); });
}

void SpringTween::jumpTo(double value) {
  timer_.cancel();
  value_ = target_ = value;
  velocity_ = 0;
}

void SpringTween::tick() {
  const SpringState s = spring_.at(start_, target_, clock_.now() - startTime_);
  value_ = s.value;
  velocity_ = s.velocity;
  if (Spring::settled(s, target_, kSettled)) {
    // Stopped before the callbacks run, so `done` can call animateTo and get a fresh timer.
    timer_.cancel();
    value_ = target_;
    velocity_ = 0;
    // Both may end this tween's owner: take them out first.
    auto step = std::move(step_);
    auto done = std::move(done_);
    if (step) step(target_);
    if (done) done();
    return;
  }
  if (step_) step_(value_);
}

}  // namespace tovrin::ui
