#pragma once
// A damped spring, given the way interface animations give it: a response (the period of the
// undamped oscillation, in seconds) and a damping fraction (1 = critically damped, below 1
// bounces). With unit mass, stiffness = (2π / response)² and damping = 4π · fraction / response.
// The motion is solved in closed form, so a value is a pure function of time.

namespace tovrin::ui {

struct SpringState {
  double value = 0;
  double velocity = 0;  // per second
};

struct Spring {
  double response = 0.55;
  double dampingFraction = 0.825;

  // The spring of a mass on a spring with a damper (mass, stiffness, damping in SI units),
  // which moves exactly like a unit mass with stiffness k/m and damping c/m.
  static Spring fromMassStiffnessDamping(double mass, double stiffness, double damping);

  double stiffness() const;
  double damping() const;

  // Where a spring released at `start` (value and velocity) is after `seconds`, pulled
  // toward `target`.
  SpringState at(SpringState start, double target, double seconds) const;
  // True when both the distance to `target` and the speed are below `epsilon`.
  static bool settled(SpringState s, double target, double epsilon = 1e-3);
};

}  // namespace tovrin::ui
