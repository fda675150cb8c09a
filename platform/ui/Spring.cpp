/*
 * Solves the spring's motion relative to its target, with one formula for each damping regime, and
 * adds the target back at the end.
 */
#include "Spring.h"

#include <cmath>
#include <numbers>

namespace tovrin::ui {

// For mass 0.8, stiffness 420 and damping 16, w0 is about 22.9, which gives a response of about
// 0.274 s and a fraction of about 0.436.
Spring Spring::fromMassStiffnessDamping(double mass, double stiffness, double damping) {
  const double w0 = std::sqrt(stiffness / mass);
  return {2 * std::numbers::pi / w0, damping / (2 * std::sqrt(stiffness * mass))};
}

double Spring::stiffness() const {
  const double w = 2 * std::numbers::pi / response;
  return w * w;
}

double Spring::damping() const { return 4 * std::numbers::pi * dampingFraction / response; }

SpringState Spring::at(SpringState start, double target, double seconds) const {
  // Written as a negation so that a NaN response is caught along with zero and negative ones.
  if (!(response > 0) || seconds <= 0) return start;
  const double w = 2 * std::numbers::pi / response;  // natural frequency
  const double z = dampingFraction < 0 ? 0 : dampingFraction;
  const double x0 = start.value - target, v0 = start.velocity;
  const double t = seconds;
  double x, v;
  // A band rather than equality, because the other branches divide by a root that vanishes as z
  // nears 1.
  if (std::abs(z - 1) < 1e-9) {
    // Critically damped.
    const double e = std::exp(-w * t);
    const double b = v0 + w * x0;
    x = e * (x0 + b * t);
    v = e * (b - w * (x0 + b * t));
  } else if (z < 1) {
    const double wd = w * std::sqrt(1 - z * z);
    const double e = std::exp(-z * w * t);
    const double b = (v0 + z * w * x0) / wd;
    const double c = std::cos(wd * t), s = std::sin(wd * t);
    x = e * (x0 * c + b * s);
    v = e * ((-x0 * wd + b * -z * w) * s + (b * wd - z * w * x0) * c);
  } else {
    const double root = w * std::sqrt(z * z - 1);
    const double r1 = -z * w + root, r2 = -z * w - root;
    // Solves c1 + c2 = x0 and c1 * r1 + c2 * r2 = v0, the state at time zero.
    const double c2 = (v0 - r1 * x0) / (r2 - r1), c1 = x0 - c2;
    const double e1 = std::exp(r1 * t), e2 = std::exp(r2 * t);
    x = c1 * e1 + c2 * e2;
    v = c1 * r1 * e1 + c2 * r2 * e2;
  }
  return {target + x, v};
}

bool Spring::settled(SpringState s, double target, double epsilon) {
  return std::abs(s.value - target) < epsilon && std::abs(s.velocity) < epsilon;
}

}  // namespace tovrin::ui
